#pragma once
// Which of the desktop layer's own page operations (/__fw/<op>) a window may call.
// The program's page commands are outside it: every page may call every command.
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::platform::desktop {

struct Capability {
    // Labels, or patterns ending in "*" ("pin-*"), of the windows it applies to.
    std::vector<std::string> windows;
    // Granted permissions, e.g. "event:emit", "window:start-dragging".
    std::vector<std::string> permissions;

    bool applies_to(std::string_view label) const;
    bool grants(std::string_view permission) const;
};

} // namespace vexlo::platform::desktop
