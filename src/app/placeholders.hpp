#pragma once
// Placeholders for operations that the shortcuts and the actions call but that parts of the
// program not built yet carry out: the post-snip card. Until each of those
// parts is in place its entry here does nothing, so a shortcut or menu choice for it is
// harmless. Main thread, without the state lock.
#include <cstdint>

#include "app/recording.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"

namespace vexlo::app {

// Shows the post-snip card on the monitor given (it shows `card_current`).
void open_card(App& app, std::uint64_t monitor);
// Destroys the post-snip card's window when there is one.
void close_card_window(App& app);

} // namespace vexlo::app
