/*
 * Asks the server once for the pointer's root position and the button state.
 */
#include "platform/x11/pointer.hpp"

#include "platform/x11/display.hpp"

namespace vexlo::platform::x11 {

std::optional<PointerState> query_pointer() {
    Display* d = thread_display();
    if (!d)
        return std::nullopt;
    Window root_out = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_out, &child, &x, &y, &wx, &wy, &mask))
        return std::nullopt; // the pointer is on another screen
    // The mask also carries modifiers and other buttons, so Shift held with the left button still
    // counts as down.
    return PointerState{x, y, (mask & Button1Mask) != 0};
}

} // namespace vexlo::platform::x11
