#pragma once
// The window inlay: a live copy of another window in a small window of ours that sits in a
// corner of what is recorded, so the recording shows it beside the rest. The copy is painted by
// the X11 layer (platform/x11/window_copy); the inlay page draws only the dark frame around it.
//
//     set_inlay(app, "window:1234");   // on, following that window; a watcher starts
//     set_inlay(app, std::nullopt);    // off
//
// None of these may be called with the state lock held.
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/app_types.hpp"
#include "base/geometry.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// Turns the inlay on for the window a source id names, or off for anything else (no id, a
// window that is gone, a screen or an area); publishes. Any thread.
void set_inlay(App& app, const std::optional<std::string>& source_id);

// Builds the window "inlay", starts its copy, places and shows it. The creator publish hands
// to ensure_window; runs on the creation thread.
[[nodiscard]] Result<void> create_inlay_window(App& app);

// Sizes and moves the inlay into its corner and the copy into it, when the window exists. Any
// thread; the work is done on the main thread, as place_bubble's.
void place_inlay(App& app);

// Where the inlay goes, in physical pixels, from what place_inlay reads.
struct InlayPlace {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t inset = 0; // the copy lies this far inside every edge
    bool operator==(const InlayPlace&) const = default;
};
// `aspect` is the copied window's width over height, when known (16:9 otherwise; kept within
// 0.5 to 3); `size` is the setting inlaySize and `corner` inlayCorner; `scale` the monitor's.
InlayPlace inlay_place(const Rect& region, std::optional<double> aspect, const std::string& size,
                       const std::string& corner, double scale);

} // namespace vexlo::app
