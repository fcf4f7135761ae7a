#pragma once
// Snapping the camera bubble and the window inlay into a corner once the user has dragged them:
// the corner of the work area, or of the recorded window or area while one is recorded, that
// is nearest to the window's centre.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "base/geometry.hpp"

namespace vexlo::app {

// "tl", "tr", "bl" or "br": the corner of `region` on the side of each middle line where the
// centre of `window` lies. A centre exactly on a middle line counts as bottom or right.
std::string corner_of(const Rect& window, const Rect& region);

struct NearestCorner {
    std::string corner;
    std::uint64_t monitor; // the RandR monitor the corner belongs to
};
// The corner nearest to the window `label` now; none when the window or its monitor is gone.
// Any thread, without the state lock.
std::optional<NearestCorner> nearest_corner(App& app, std::string_view label);

// The actions "bubbleDropped" and "inlayDropped": store the corner (and, for the bubble, its
// monitor) in the settings and move the window into it. Main thread.
void bubble_dropped(App& app);
void inlay_dropped(App& app);

} // namespace vexlo::app
