#pragma once
// The small helper windows that exist only while the state wants them (camera bubble,
// recording frame, window inlay, drawing layer), and the services other windows share: a
// monitor's scale factor, keeping a window out of captures, the recorded rectangle.
//
//     ensure_window(app, "frame", wanted, create_frame_window);   // from publish, per label
//
// Creation runs on a short-lived thread per label (in App::jobs), one at a time; the window
// operations it needs are carried to the main thread. None of these functions may be called
// while holding the state lock, except target_rect, which expects it held.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "app/core/settings.hpp"
#include "base/result.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/desktop/window.hpp"
#include "platform/x11/monitors.hpp"

namespace vexlo::app {

// Builds, places and shows one helper window. Runs on the creation thread only.
using WindowCreator = Result<void> (*)(App& app);

// Opens a missing wanted window on a thread of its own, closes an unwanted one. A window that
// stops being wanted while its creation runs is closed as soon as the creation ends. A null
// creator only ever closes. Never fails for its caller. Any thread.
void ensure_window(App& app, std::string_view label, bool wanted, WindowCreator creator);

[[nodiscard]] Result<void> create_bubble_window(App& app);
[[nodiscard]] Result<void> create_frame_window(App& app);
[[nodiscard]] Result<void> create_draw_window(App& app);

// What placing the bubble or the inlay in its corner reads: the region (the recorded window or
// area while one is recorded, else the work area of the bubble's monitor, or of the primary
// one before it has any), that monitor's scale, and copies from the state. None when the
// monitor is gone. Any thread, no lock held.
struct CornerRegion {
    Rect region;
    double scale = 1.0;
    Settings settings;
    std::optional<std::uint64_t> inlay_window;
};
std::optional<CornerRegion> corner_region(App& app);

// Move and size their window when it exists. Any thread, no lock held: the work is done on the
// main thread, reading the state there, so placements run in turn and the last one to run reads
// the newest state (one worked out on another thread could land after a newer one, and undo it).
void place_bubble(App& app);
void place_frame(App& app);

// Whether the window `label` exists. Any thread, without the state lock.
bool window_exists(const std::string& label);

// The RandR monitor `handle`, or the primary one when none is given; none when it is gone.
std::optional<platform::x11::Monitor> x11_monitor(std::optional<std::uint64_t> handle);
// The monitor's work area (without panels, whether they reserve their strip or not), physical
// pixels; none when GDK doesn't list it.
std::optional<Rect> work_area(const platform::x11::Monitor& monitor);

// Sizes the window `label` in physical pixels (windows::set_size takes logical ones).
void set_physical_size(const std::string& label, std::int64_t width, std::int64_t height);

// Scale factor of a RandR monitor (1.0 means 96 dots per inch); 1.0 when unknown. Any thread.
double monitor_scale(App& app, std::uint64_t monitor);

// Marks the window `label` so captures leave it out (unless VEXLO_SHOW_BAR_IN_CAPTURE is
// set). Any thread.
void hide_from_capture(const std::string& label);
// Marks the window `label` so captures leave it out, whatever the environment says. Any thread.
void leave_out_of_capture(const std::string& label);
// Lets captures show the window `label` again. Any thread.
void show_in_capture(const std::string& label);

// The rectangle of the window or area being recorded, or none (idle, nothing or a screen being
// recorded). The caller holds the state lock.
std::optional<Rect> target_rect(const AppState& state);

// A length times a scale factor as whole pixels: truncated, kept in the 32-bit range, a
// non-number giving 0.
std::int32_t scaled(double length, double scale);

// Options every window of ours shares: hidden until placed, borderless, see-through, on top.
platform::desktop::WindowOptions helper_options(std::string label, std::string page, std::string title);

// Monitor choices as the placement rules need them, over the monitors GDK lists.
const platform::desktop::Monitor* nearest_monitor(std::span<const platform::desktop::Monitor> monitors, int x,
                                                  int y);
const platform::desktop::Monitor* primary_monitor(std::span<const platform::desktop::Monitor> monitors);

} // namespace vexlo::app
