#pragma once
// The few names of the application state that most modules need without the state itself:
// App and AppState declared (state.hpp defines them), the recording's phase, and the bar's hit
// rectangles and place. A header that only passes an App& along includes this, so a change to
// the state rebuilds only what reads it.
#include <cstdint>
#include <string_view>

namespace vexlo::app {

class App;
struct AppState;

enum class Phase { Idle, Countdown, Recording, Paused, Saving };
std::string_view phase_name(Phase phase);

// One rectangle of the bar page that takes the mouse, in the page's CSS pixels.
struct HitRect {
    double left = 0, top = 0, width = 0, height = 0;
};

struct BarPlace {
    std::int32_t x = 0, y = 0; // the bar window's top-left corner, physical pixels
    double scale = 1.0;
};

} // namespace vexlo::app
