#pragma once
// The setup hook: runs once on the main thread when the main loop is ready, loads the
// settings, builds and registers App, starts the long-lived threads and decides whether
// the bar shows at start.
#include "app/desktop/bar.hpp" // show_bar, which start-up and the second launch call
#include "base/result.hpp"
#include "platform/desktop/application.hpp"

namespace vexlo::app {

[[nodiscard]] Result<void> setup(platform::desktop::Application& desktop);

} // namespace vexlo::app
