#pragma once
// Where the mouse pointer is and whether its left button is down, read from the server on the
// calling thread's own connection. Any thread.
#include <optional>

namespace vexlo::platform::x11 {

struct PointerState {
    int x = 0, y = 0; // root-window pixels
    bool left_down = false;
};

// None when the display can't be reached or the query fails.
std::optional<PointerState> query_pointer();

} // namespace vexlo::platform::x11
