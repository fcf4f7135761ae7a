#pragma once
// Monitors as GDK reports them. Main thread.
#include <string>
#include <vector>

#include "platform/desktop/window.hpp"

namespace vexlo::platform::desktop {

struct Monitor {
    std::string name;
    Rect bounds;   // physical pixels
    Rect workarea; // physical pixels
    double scale = 1.0;
    bool primary = false; // the primary rule: RandR primary, else the one at (0,0), else the first
};

std::vector<Monitor> monitors();

} // namespace vexlo::platform::desktop
