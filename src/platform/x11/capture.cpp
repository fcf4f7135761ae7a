/*
 * Opens recordings of a monitor or a window, and marks windows that captures should leave out or
 * take in again. Each recording starts on a connection of its own, which is moved into the capture
 * object once its target is found. The marks are a window property, set and deleted over the
 * calling thread's connection. The redirection of top-level windows is separate process-wide
 * state, held by one connection kept in a static.
 */
#include "platform/x11/capture.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "platform/x11/connection_queries.hpp"
#include "platform/x11/monitor_capture.hpp"
#include "platform/x11/window_capture.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::platform::x11 {

namespace {

bool extensions_present(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The && chain stops at the first extension that is missing. Composite must be 0.2 or later:
    // 0.1 fails, while 0.2 and 1.0 pass. The event and error bases are overwritten by each query
    // and not used.
    return XCompositeQueryExtension(d, &event_base, &error_base) &&
           XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2) &&
           XDamageQueryExtension(d, &event_base, &error_base) &&
           XFixesQueryExtension(d, &event_base, &error_base) &&
           XRenderQueryExtension(d, &event_base, &error_base);
}

// A connection of the capture's own, on a display that has what capture needs.
Result<DisplayPtr> open_capture_display() {
    DisplayPtr display = VEXLO_TRY(open_display());
    if (!extensions_present(display.get()))
        return fail(
            "This display can't be recorded: it lacks the Composite, Damage, XFixes or Render extension.");
    return display;
}

} // namespace

Result<std::unique_ptr<Capture>> Capture::open_monitor(std::uint64_t handle) {
    DisplayPtr display = VEXLO_TRY(open_capture_display());
    auto monitors = list_monitors(display.get());
    auto found =
        std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return m.handle == handle; });
    // A monitor that is listed but has no area, such as left and right both 1920, is refused like
    // an unknown handle.
    if (found == monitors.end() || found->bounds.empty())
        return fail("That screen or window can't be recorded (it may have closed or be minimized)");
    return std::unique_ptr<Capture>(
        make_monitor_capture(std::move(display), CapturePointer::Drawn, handle, found->bounds));
}

Result<std::unique_ptr<Capture>> Capture::open_window(std::uint64_t window, CapturePointer with_pointer) {
    DisplayPtr display = VEXLO_TRY(open_capture_display());
    // The existence check comes first, so top_level_of is asked only about a window that was
    // found.
    auto top = window_exists(display.get(), window) ? top_level_of(display.get(), window) : std::nullopt;
    if (!top)
        return fail("That screen or window can't be recorded (it may have closed or be minimized)");
    return std::unique_ptr<Capture>(make_window_capture(std::move(display), with_pointer, window, *top));
}

Result<void> redirect_top_levels() {
    static std::mutex lock;
    static DisplayPtr keeper; // the redirection lasts as long as this connection
    std::scoped_lock hold(lock);
    // Later calls succeed at once. The keeper is set only after the redirection worked, so a
    // failed call can be tried again.
    if (keeper)
        return {};
    auto display = open_display();
    if (!display)
        return fail(display.error());
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(display->get(), &event_base, &error_base))
        return fail("The display has no Composite extension, so covered windows can't be recorded.");
    ErrorTrap trap(display->get());
    // Automatic mode leaves the server drawing the windows on the screen as usual.
    XCompositeRedirectSubwindows(display->get(), DefaultRootWindow(display->get()),
                                 CompositeRedirectAutomatic);
    if (trap.failed())
        return fail("The display refused to keep window pictures off screen.");
    keeper = std::move(*display);
    return {};
}

void hide_from_capture(std::uint64_t window) {
    // Only the variable's presence counts: even an empty value keeps the window in captures.
    if (!std::getenv("VEXLO_SHOW_BAR_IN_CAPTURE"))
        leave_out_of_capture(window);
}

void leave_out_of_capture(std::uint64_t window) {
    Display* d = thread_display();
    if (!d)
        return;
    ErrorTrap trap(d);
    // Xlib reads format-32 property data as an array of longs, even where a long has 64 bits, so a
    // 32-bit integer here would be read past its end.
    unsigned long on = 1;
    XChangeProperty(d, window, atom(d, no_capture_property), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&on), 1);
    if (trap.failed())
        log_line("x11", "couldn't keep window {} out of captures", window);
}

void show_in_capture(std::uint64_t window) {
    Display* d = thread_display();
    if (!d)
        return;
    ErrorTrap trap(d);
    // Deleting a property the window doesn't have is no X error, so this may be called on an
    // unmarked window.
    XDeleteProperty(d, window, atom(d, no_capture_property));
    if (trap.failed())
        log_line("x11", "couldn't let window {} into captures", window);
}

} // namespace vexlo::platform::x11
