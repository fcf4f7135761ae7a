#pragma once
// Drawing on what is recorded: a see-through window over the recorded area takes freehand
// strokes, and being recorded, shows them in the video. Drawing is on only during a take whose
// picture can show it (canDraw).
#include <optional>
#include <string>

#include "app/core/app_types.hpp"
#include "engine/sources.hpp"

namespace vexlo::app {

enum class DrawMode { Off, On, Toggle };

// Turns drawing on, off or over and publishes. Outside a take, or where drawing can't be
// recorded, it ends off whatever the mode. Any thread, without the state lock.
void set_drawing(App& app, DrawMode mode);

// Why strokes drawn over a recording of `kind` would not show in it (the pen button tells the
// same from the view); none when they would. A window captured on its own shows nothing drawn over it, and
// without a compositing manager the see-through layer records as black.
std::optional<std::string> draw_blocked(engine::TargetKind kind, bool compositor);

} // namespace vexlo::app
