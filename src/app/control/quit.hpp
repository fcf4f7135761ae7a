#pragma once
// Quitting: the action "quit" and the tray's last entry.
#include <filesystem>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Saves the settings, takes the recording and the clips ring out of the state and, on a
// thread of its own, waits for a save in progress, finishes the recording (kept, ending at the
// quit as at Stop; a take still counting down leaves no file), discards the clips ring, waits for
// a snip file being written (10 s at most) and exits with code 0.
// Returns at once; a second call while quitting does nothing. Main thread, without the state lock.
void quit_app(App& app);

} // namespace vexlo::app
