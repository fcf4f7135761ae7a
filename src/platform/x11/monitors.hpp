#pragma once
// Monitors as RandR 1.5 reports them. A monitor's handle is its name atom and its device name
// is that atom's text ("screen", "DP-1", or a name given with xrandr --setmonitor).
#include <cstdint>
#include <string>
#include <vector>

#include "base/geometry.hpp"

namespace vexlo::platform::x11 {

struct Monitor {
    std::uint64_t handle = 0; // the name atom
    std::string name;         // empty when the atom's text can't be read
    Rect bounds;
    bool primary = false; // by settle_primary: RandR primary, else the monitor at (0,0), else the first
};

// The active monitors in the order RandR lists them, read on the calling thread's own
// connection; exactly one is primary when any exist. Empty when the display can't be reached
// or RandR is missing or fails. Any thread.
std::vector<Monitor> list_monitors();

} // namespace vexlo::platform::x11
