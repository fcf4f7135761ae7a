#pragma once
// Placeholders for operations that the shortcuts and the actions call but that parts of the
// program not built yet carry out: snipping and updates. Until each of those
// parts is in place its entry here does nothing, so a shortcut or menu choice for it is
// harmless. Main thread, without the state lock.
#include <cstdint>

#include "app/recording.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"

namespace vexlo::app {

// The snip shortcut and the Print Screen key: a picture snip, at once.
void snip_hotkey_callback(App& app);
// A picture snip, not from the editor, at once (the snip delay setting does not apply).
void start_snip_now(App& app);
// A picture snip after `seconds`.
void snip_later(App& app, std::uint32_t seconds);
// Snips `area` of its screen again, on a thread of its own.
void start_repeat_snip(App& app, const SnipArea& area);
// Shows the snip editor on `editor_current` (callers register the snip first), and the post-snip
// card on the monitor given (it shows `card_current`).
void open_editor(App& app);
void open_card(App& app, std::uint64_t monitor);
// Looks for an update, or installs the one that waits.
void check_update(App& app);
void install_update(App& app);

} // namespace vexlo::app
