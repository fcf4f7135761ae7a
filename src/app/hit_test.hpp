#pragma once
// The bar hit-test thread: every 16 ms it finds whether the pointer is over the bar page's hit
// rectangles (or within the margin round them), keeps POINTER_OVER_UI for the click watcher,
// and tells the bar page about a left press elsewhere ("outside-click") so it closes its menus.
// The bar window's input shape itself follows the rectangles (update_bar_input), so a click
// never waits for the next tick to reach the bar or the window below it.
#include <atomic>
#include <span>

#include "app/state.hpp"
#include "engine/clicks.hpp"

namespace vexlo::app {

// True while the pointer is over the bar's controls or drawing is on; written here, read by
// the click watcher on its own thread.
using engine::POINTER_OVER_UI;

// Starts the thread once, as App::bar_hit_test; later calls do nothing. Main thread.
void start_bar_hit_test(App& app);

// Whether the pointer at (x, y), physical screen pixels, lies on one of `rects` (the page's
// CSS pixels) grown by the margin, for a bar window at `place`.
bool pointer_on_bar(std::span<const HitRect> rects, const BarPlace& place, int x, int y);

} // namespace vexlo::app
