#pragma once
// What start-up hands to the application: the setup hook, the page-command handler and
// the bar's show call used by a second launch.
#include "base/result.hpp"
#include "platform/desktop/application.hpp"

namespace vexlo::shell {

// Runs once on the main thread when the main loop is ready.
[[nodiscard]] Result<void> setup(platform::desktop::Application& app);

// Takes every page command; false for a name the program doesn't know.
bool invoke_handler(platform::desktop::CommandCall& call);

// Shows the control bar.
void show_bar(platform::desktop::Application& app);

} // namespace vexlo::shell
