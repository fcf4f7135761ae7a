#pragma once
// Monitors as GDK reports them. Main thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/window.hpp"

namespace vexlo::platform::desktop {

struct Monitor {
    std::string name;
    Rect bounds;   // physical pixels
    Rect workarea; // physical pixels
    double scale = 1.0;
    bool primary = false; // by settle_primary: RandR primary, else the one at (0,0), else the first
};

std::vector<Monitor> monitors();

// Calls `changed` on the main thread whenever a monitor is added or removed, for the rest of the
// program's life. Does nothing without a display.
void on_monitors_changed(std::function<void()> changed);

} // namespace vexlo::platform::desktop
