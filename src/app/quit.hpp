#pragma once
// Quitting: the action "quit" and the tray's last entry.
#include "app/state.hpp"

namespace vexlo::app {

// Saves the settings and ends the program with code 0. Main thread, without the state lock.
[[noreturn]] void quit_app(App& app);

} // namespace vexlo::app
