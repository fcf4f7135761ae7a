#pragma once
// The bar's hit test, driven by presses rather than by watching the pointer: a watcher of its
// own ("bar-hit-test") hears every left press on the screen and tells the bar page about one
// away from its hit rectangles ("outside-click"), so it closes its menus however short the
// press. The click marks of a recording ask the same test whether a press was on the bar. The
// bar window's input shape itself follows the rectangles (update_bar_input), so a click over
// the bar reaches it and one beside it reaches the window below without this thread.
#include <span>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Starts the watcher once, as App::bar_hit_test, and points the click marks at the test; later
// calls do nothing. Main thread.
void start_bar_hit_test(App& app);

// Whether the pointer at (x, y), physical screen pixels, lies on one of `rects` (the page's
// CSS pixels) grown by the margin, for a bar window at `place`.
bool pointer_on_bar(std::span<const HitRect> rects, const BarPlace& place, int x, int y);

// Whether a press at (x, y) is on the bar as shown now (hidden, it has none), without waiting
// for the state lock. Any thread.
bool press_on_bar(App& app, int x, int y);

} // namespace vexlo::app
