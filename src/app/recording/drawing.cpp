/*
 * Switches the drawing flag under the state lock and publishes it, and gives the reason why
 * strokes would stay out of a recording.
 */
#include "app/recording/drawing.hpp"

#include "app/core/publish.hpp"
#include "app/core/state.hpp"

namespace vexlo::app {

void set_drawing(App& app, DrawMode mode) {
    {
        auto st = app.state.lock();
        const bool take = st->phase == Phase::Recording || st->phase == Phase::Paused;
        const bool wanted = mode == DrawMode::Toggle ? !st->drawing : mode == DrawMode::On;
        // The old flag was read under this same lock, so two toggles at once cancel out.
        st->drawing = take && st->canDraw && wanted;
    }
    publish(app);
}

std::optional<std::string> draw_blocked(engine::TargetKind kind, bool compositor) {
    if (kind == engine::TargetKind::Window)
        return "Drawing doesn’t show when a window is recorded on its own";
    if (!compositor)
        return "Drawing doesn’t show without a compositing window manager";
    return std::nullopt;
}

} // namespace vexlo::app
