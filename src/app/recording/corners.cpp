/*
 * Turns the spot where a dragged helper window was let go into a stored corner. The two drop
 * handlers get a corner and a monitor from nearest_corner, update the state under its lock, save a
 * copy of the settings, then place the window again and publish. When no corner is found, they
 * change nothing.
 */
#include "app/recording/corners.hpp"

#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/recording/inlay.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/x11/monitors.hpp"

namespace vexlo::app {

namespace x11 = platform::x11;

std::string corner_of(const Rect& window, const Rect& region) {
    const std::int64_t cx = window.left + window.width() / 2, cy = window.top + window.height() / 2;
    // Widened to 64 bits before adding, so two large edges can't overflow. A region from 0 to 1920
    // has its middle at 960, so a centre at 1600 gives 'r'.
    const std::int64_t mx = (std::int64_t{region.left} + region.right) / 2;
    const std::int64_t my = (std::int64_t{region.top} + region.bottom) / 2;
    return {cy < my ? 't' : 'b', cx < mx ? 'l' : 'r'};
}

std::optional<NearestCorner> nearest_corner(App& app, std::string_view label) {
    const std::string name(label);
    auto outer =
        platform::desktop::MainThread::call([&] { return platform::desktop::windows::outer_rect(name); });
    if (!outer)
        return std::nullopt;
    std::optional<Rect> target;
    std::optional<std::uint64_t> remembered;
    {
        auto st = app.state.lock();
        target = target_rect(*st);
        remembered = st->bubble_monitor;
    }
    // The remembered monitor is kept here even if the window was dropped on another one.
    if (target && remembered)
        return NearestCorner{corner_of(*outer, *target), *remembered};

    // The monitor nearest to the window's centre.
    const std::int64_t cx = outer->left + outer->width() / 2, cy = outer->top + outer->height() / 2;
    std::optional<x11::Monitor> nearest;
    std::int64_t best = 0;
    for (const auto& m : x11::list_monitors()) {
        // Distance from v to a range that excludes hi: 1920 against 0 to 1920 gives 1, so a
        // neighbour starting at 1920 wins with 0.
        auto gap = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
            return v < lo ? lo - v : v >= hi ? v - hi + 1 : 0;
        };
        const std::int64_t dx = gap(cx, m.bounds.left, m.bounds.right),
                           dy = gap(cy, m.bounds.top, m.bounds.bottom);
        if (!nearest || dx * dx + dy * dy < best)
            nearest = m, best = dx * dx + dy * dy;
    }
    if (!nearest)
        return std::nullopt;
    std::optional<Rect> region = target ? target : work_area(*nearest);
    if (!region)
        return std::nullopt;
    return NearestCorner{corner_of(*outer, *region), nearest->handle};
}

void bubble_dropped(App& app) {
    auto found = nearest_corner(app, "bubble");
    if (!found)
        return;
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        st->bubble_monitor = found->monitor;
        st->settings.corner = found->corner;
        settings = app.settings_file.copy(st->settings);
    }
    // Written after the state lock is released, so a slow disk doesn't hold up its other users.
    app.settings_file.write(settings);
    place_bubble(app);
    publish(app);
}

void inlay_dropped(App& app) {
    auto found = nearest_corner(app, "inlay");
    if (!found)
        return;
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        // The monitor found is not stored for the inlay.
        st->settings.inlayCorner = found->corner;
        settings = app.settings_file.copy(st->settings);
    }
    app.settings_file.write(settings);
    place_inlay(app);
    publish(app); // the inlay menu shows the corner
}

} // namespace vexlo::app
