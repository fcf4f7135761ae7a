#pragma once
// Whether the program has let the desktop's mouse and keyboard go, seen as another program sees it.
#include <X11/Xlib.h>

namespace vexlo::test {

// Whether another program may take the mouse and the keyboard now: neither frozen nor held.
inline bool input_is_free() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d);
    const bool pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                                      CurrentTime) == GrabSuccess;
    const bool keyboard =
        XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XCloseDisplay(d); // lets go of what it took
    return pointer && keyboard;
}

} // namespace vexlo::test
