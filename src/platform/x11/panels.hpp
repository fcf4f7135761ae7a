#pragma once
// The panels on the screen, for windows kept in a corner of it: a window there must not lie over
// a panel, or the clicks meant for the panel's icons land on the window.
#include <vector>

#include "base/geometry.hpp"

namespace vexlo::platform::x11 {

// The frames (root pixels) of the shown dock windows (panels, taskbars, standalone trays) and of
// the system tray's own window, which the owner of _NET_SYSTEM_TRAY_S<screen> lies in whatever
// kind of window it is; whether they reserve a strip of the screen or not. Empty without a
// display. Any thread, on its own connection.
std::vector<Rect> panel_frames();

} // namespace vexlo::platform::x11
