/*
 * Decides whether a mouse press landed on the bar's visible parts, by turning screen pixels into
 * page pixels and comparing them with the page's rectangles. One starting call gives this test to
 * the click marks and to a watcher that reports left presses elsewhere to the page. Place and
 * rectangles are read under two small locks of their own.
 */
#include "app/desktop/hit_test.hpp"

#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "base/log.hpp"
#include "engine/clicks.hpp"
#include "platform/input/clicks.hpp"

namespace vexlo::app {

bool pointer_on_bar(std::span<const HitRect> rects, const BarPlace& place, int x, int y) {
    // At scale 2 with the window at x 100, a press at x 300 becomes 100, which still hits a
    // rectangle whose left edge is 106.
    double cx = (x - static_cast<double>(place.x)) / place.scale;
    double cy = (y - static_cast<double>(place.y)) / place.scale;
    for (const auto& r : rects)
        if (cx >= r.left - kHitMargin && cy >= r.top - kHitMargin && cx <= r.left + r.width + kHitMargin &&
            cy <= r.top + r.height + kHitMargin)
            return true;
    return false;
}

bool press_on_bar(App& app, int x, int y) {
    if (!app.bar_shown.load())
        return false;
    BarPlace place;
    {
        // This lock is released before hit_lock is taken, so the two are never held together here.
        std::scoped_lock lock(app.bar_lock);
        place = app.bar_place;
    }
    std::scoped_lock lock(app.hit_lock);
    return pointer_on_bar(app.hit_rects, place, x, y);
}

void start_bar_hit_test(App& app) {
    if (app.bar_hit_test)
        return;
    engine::set_press_on_ui(
        [&app](std::int32_t x, std::int32_t y) { return app.drawing_on.load() || press_on_bar(app, x, y); });
    auto watcher = platform::input::ClickWatcher::start(
        [&app](platform::input::Button button, std::int32_t x, std::int32_t y) {
            // bar_shown is asked here too, since press_on_bar also answers false for a hidden bar
            // and that would count as an outside click.
            if (button == platform::input::Button::Left && app.bar_shown.load() && !press_on_bar(app, x, y))
                emit(Event::OutsideClick, nullptr);
        },
        "bar-hit-test");
    if (!watcher) {
        log_line("control bar", "{}", watcher.error());
        return;
    }
    app.bar_hit_test = std::move(*watcher);
}

} // namespace vexlo::app
