#pragma once
// Placeholders for operations that the shortcuts and the actions call but that parts of the
// program not built yet carry out: the snip editor. Until each of those parts is in place its
// entry here does nothing, so a shortcut or menu choice for it is harmless. Main thread,
// without the state lock.
#include <cstdint>

#include "app/recording.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"

namespace vexlo::app {

// Shows the snip editor on `editor_current` (callers register the snip first).
void open_editor(App& app);

} // namespace vexlo::app
