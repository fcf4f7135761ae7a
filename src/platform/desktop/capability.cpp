/*
 * Answers by scanning two lists; only window labels may use a wildcard.
 */
#include "platform/desktop/capability.hpp"

#include <algorithm>

namespace vexlo::platform::desktop {

bool Capability::applies_to(std::string_view label) const {
    return std::any_of(windows.begin(), windows.end(), [&](const std::string& w) {
        // Without its star, "pin-*" is the prefix "pin-": it matches "pin-3", not "pin".
        if (w.ends_with('*'))
            return label.starts_with(std::string_view(w).substr(0, w.size() - 1));
        return label == w;
    });
}

bool Capability::grants(std::string_view permission) const {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

} // namespace vexlo::platform::desktop
