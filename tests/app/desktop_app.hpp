#pragma once
// Display tests of the program's own windows: the desktop layer built as at start and the App
// registered with the settings loaded from a folder of the test's own, but none of the start-up
// threads running, so nothing publishes behind the test's back. And the X server's own view of
// top-level windows, for what came of it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/control/commands.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "platform/desktop/application.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/windows.hpp"
#include "shell/config.hpp"
#include "thread_watch.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

// Builds the desktop layer and registers the App, with LOCALAPPDATA and XDG_CONFIG_HOME in `dir`.
// Call from SetUpTestSuite, once per test program.
inline void start_desktop_app(const std::filesystem::path& dir) {
    using namespace vexlo;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "config");
    ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto context = shell::build_context();
    ASSERT_TRUE(context) << context.error();
    static char arg0[] = "desktop-app-test";
    static char* argv[] = {arg0, nullptr};
    platform::desktop::AppBuilder builder;
    builder.invoke_handler(app::invoke_handler);
    auto built = builder.build(std::move(*context), 1, argv);
    ASSERT_TRUE(built) << built.error();
    app::register_app(std::make_unique<app::App>(**built, app::load_settings()));
}

// Ends the App at the end of a suite, as the program does at its end: its threads, the page
// commands' and the parked ones end before the test program returns from main and its statics
// go. One that doesn't end in time fails the suite, and the process leaves at once rather than
// destroying what the thread still uses. Then the test's folder goes, nothing writing in it.
inline void end_desktop_app(const std::filesystem::path& dir) {
    if (!vexlo::app::end_app(std::chrono::seconds(90))) {
        ADD_FAILURE() << "a thread of the App still ran 90 s after it was asked to stop";
        std::quick_exit(1);
    }
    EXPECT_EQ(vexlo::test::program_threads(), std::vector<std::string>{}) << "ended with the App";
    std::error_code ec;
    if (std::filesystem::remove_all(dir, ec); ec)
        ADD_FAILURE() << "couldn't remove " << dir << ": " << ec.message();
}

inline Display* xd() {
    return vexlo::platform::x11::thread_display();
}

// The root's children titled `title`, bottom of the stacking order first.
inline std::vector<Window> titled(const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (!XQueryTree(xd(), DefaultRootWindow(xd()), &root, &parent, &children, &n))
        return out;
    for (unsigned i = 0; i < n; ++i)
        if (vexlo::platform::x11::window_title(children[i]) == title)
            out.push_back(children[i]);
    XFree(children);
    return out;
}

inline bool has_atom(Window w, const char* property, const char* value) {
    namespace x11 = vexlo::platform::x11;
    auto atoms = x11::long_property(xd(), w, x11::atom(xd(), property), XA_ATOM);
    return atoms && std::ranges::find(*atoms, x11::atom(xd(), value)) != atoms->end();
}

// A window's place and size in root pixels.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowBox&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const WindowBox& b) {
    return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}
inline WindowBox box_of(const vexlo::Rect& r) {
    return {r.left, r.top, static_cast<int>(r.width()), static_cast<int>(r.height())};
}

// What the X server says about one top-level window.
struct SeenWindow {
    Window id = 0;
    WindowBox box;
    int depth = 0;
    bool viewable = false;
    bool undecorated = false;  // _MOTIF_WM_HINTS asks for no decorations
    bool above = false;        // _NET_WM_STATE_ABOVE
    bool skip_taskbar = false; // _NET_WM_STATE_SKIP_TASKBAR
    bool no_capture = false;   // _VEXLO_NO_CAPTURE
    bool takes_focus = true;   // WM_HINTS input
    int input_rects = 0;       // rectangles of the input shape: 0 lets every click through
};

// The newest of the root's children titled `title`, or none.
inline std::optional<SeenWindow> seen_window(const std::string& title) {
    namespace x11 = vexlo::platform::x11;
    auto found = titled(title);
    if (found.empty())
        return std::nullopt;
    SeenWindow s{.id = found.back()};
    XWindowAttributes a{};
    if (!XGetWindowAttributes(xd(), s.id, &a))
        return std::nullopt;
    Window child = 0;
    XTranslateCoordinates(xd(), s.id, DefaultRootWindow(xd()), 0, 0, &s.box.x, &s.box.y, &child);
    s.box.width = a.width, s.box.height = a.height;
    s.depth = a.depth;
    s.viewable = a.map_state == IsViewable;
    Atom motif = x11::atom(xd(), "_MOTIF_WM_HINTS");
    auto hints = x11::long_property(xd(), s.id, motif, motif);
    s.undecorated = hints && hints->size() >= 3 && ((*hints)[0] & 2) && (*hints)[2] == 0;
    s.above = has_atom(s.id, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
    s.skip_taskbar = has_atom(s.id, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR");
    s.no_capture =
        x11::long_property(xd(), s.id, x11::atom(xd(), x11::no_capture_property), XA_CARDINAL).has_value();
    if (XWMHints* wm = XGetWMHints(xd(), s.id)) {
        s.takes_focus = !(wm->flags & InputHint) || wm->input;
        XFree(wm);
    }
    int ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles(xd(), s.id, ShapeInput, &s.input_rects, &ordering))
        XFree(rects);
    return s;
}
