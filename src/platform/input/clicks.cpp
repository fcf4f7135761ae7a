#include "platform/input/clicks.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "base/thread.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::input {

struct ClickWatcher::Impl {
    int wake[2] = {-1, -1}; // a byte on wake[1] ends the thread
    std::jthread thread;

    ~Impl() {
        if (thread.joinable()) {
            (void)!::write(wake[1], "x", 1);
            thread.join();
        }
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
};

namespace {

// The watcher's connection reports X errors instead of ending the process.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

void watch(Display* display, int xi_opcode, int wake_fd, const PressHandler& on_press) {
    const int x_fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode ||
                !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonPress) {
                int detail = static_cast<XIRawEvent*>(cookie->data)->detail;
                if (detail == 1 || detail == 3) {
                    Window root, child;
                    int rx = 0, ry = 0, wx, wy;
                    unsigned mask;
                    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                                  &mask);
                    on_press(detail == 1 ? Button::Left : Button::Right, rx, ry);
                }
            }
            XFreeEventData(display, cookie);
        }
        // A broken connection stays readable: from then on only the wake-up is waited for.
        const bool lost = x11::connection_lost(display);
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {x_fd, POLLIN, 0}};
        if (::poll(fds, lost ? 1 : 2, -1) < 0)
            continue;
        if (fds[0].revents)
            return;
    }
}

} // namespace

Result<std::unique_ptr<ClickWatcher>> ClickWatcher::start(PressHandler on_press, const char* thread_name) {
    std::unique_ptr<ClickWatcher> watcher(new ClickWatcher());
    watcher->m_impl = std::make_unique<Impl>();
    auto& impl = *watcher->m_impl;
    if (::pipe2(impl.wake, O_CLOEXEC) != 0)
        return fail("Couldn't watch the mouse clicks.");

    // Shared, so the thread may still be leaving set_value while this side has moved on.
    auto ready = std::make_shared<std::promise<Result<void>>>();
    auto started = ready->get_future();
    impl.thread = start_thread(thread_name, [ready, wake = impl.wake[0], on_press = std::move(on_press)] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            ready->set_value(fail("Couldn't watch the mouse clicks: the display can't be reached."));
            return;
        }
        XSetErrorHandler(ignore_error);
        x11::survive_connection_loss(display);
        const auto opcode = x11::select_raw_input(display, {XI_RawButtonPress});
        if (!opcode) {
            XCloseDisplay(display);
            ready->set_value(fail("Couldn't watch the mouse clicks: the display has no XInput 2."));
            return;
        }
        ready->set_value({});
        watch(display, *opcode, wake, on_press);
        if (!x11::connection_lost(display))
            XCloseDisplay(display);
    });
    auto result = started.get();
    if (!result) {
        impl.thread.join();
        return fail(result.error());
    }
    return watcher;
}

ClickWatcher::~ClickWatcher() = default;

} // namespace vexlo::platform::input
