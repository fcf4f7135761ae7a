#include "shell/setup.hpp"

#include "base/log.hpp"

namespace vexlo::shell {

// The application state, its commands and the bar arrive with their own modules; until then
// the program starts, answers no command and has no bar to show.
Result<void> setup(platform::desktop::Application&) {
    log_text("ready");
    return {};
}

bool invoke_handler(platform::desktop::CommandCall&) {
    return false;
}

void show_bar(platform::desktop::Application&) {}

} // namespace vexlo::shell
