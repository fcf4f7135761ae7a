/*
 * Polls the pointer and compares it with the bar's hit rectangles, sharing the outcome through two
 * atomics. Each tick copies what it needs under one lock at a time, so no two locks are nested.
 */
#include "app/hit_test.hpp"

#include <chrono>
#include <thread>

#include "app/bar.hpp"
#include "platform/desktop/events.hpp"
#include "platform/x11/pointer.hpp"

namespace vexlo::app {

bool pointer_on_bar(std::span<const HitRect> rects, const BarPlace& place, int x, int y) {
    // Screen pixels to page pixels: with place.x 100 and scale 2, x = 150 gives cx = 25.
    double cx = (x - static_cast<double>(place.x)) / place.scale;
    double cy = (y - static_cast<double>(place.y)) / place.scale;
    for (const auto& r : rects)
        if (cx >= r.left - kHitMargin && cy >= r.top - kHitMargin && cx <= r.left + r.width + kHitMargin &&
            cy <= r.top + r.height + kHitMargin)
            return true;
    return false;
}

namespace {

void tick(App& app, bool& was_down) {
    bool shown, drawing;
    {
        auto st = app.state.lock();
        shown = st->bar_visible && !st->bar_hidden_in_session;
        drawing = st->drawing;
    }
    if (!shown) {
        // A hidden bar can't be hit, so only drawing counts here.
        POINTER_OVER_UI.store(drawing);
        return;
    }
    BarPlace place;
    {
        std::scoped_lock lock(app.bar_lock);
        place = app.bar_place;
    }
    auto pointer = platform::x11::query_pointer();
    // Without a position, the flags and was_down keep the last tick's values.
    if (!pointer)
        return;
    bool inside;
    {
        std::scoped_lock lock(app.hit_lock);
        inside = pointer_on_bar(app.hit_rects, place, pointer->x, pointer->y);
    }
    POINTER_OVER_UI.store(inside || drawing);
    app.bar_interactive.store(inside);
    // One event per press: a button held down across ticks is the same press.
    if (!inside && pointer->left_down && !was_down)
        platform::desktop::emit_to("bar", "outside-click", nullptr);
    // Also updated for presses inside, so one that starts on the bar and is dragged off sends no
    // outside-click.
    was_down = pointer->left_down;
}

} // namespace

void start_bar_hit_test(App& app) {
    if (app.bar_hit_test.joinable())
        return;
    // The thread keeps a reference to app, which must outlive it.
    app.bar_hit_test = start_thread("bar-hit-test", [&app](std::stop_token stop) {
        bool was_down = false;
        // A stop request is noticed only after the current sleep and tick.
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            tick(app, was_down);
        }
    });
}

} // namespace vexlo::app
