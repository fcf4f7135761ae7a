#pragma once
// The setup hook: runs once on the main thread when the main loop is ready, loads the
// settings, builds and registers App, starts the long-lived threads and decides whether
// the bar shows at start.
#include "base/result.hpp"
#include "platform/desktop/application.hpp"

namespace vexlo::app {

[[nodiscard]] Result<void> setup(platform::desktop::Application& desktop);

class App;
// The one way to show the control bar: marks it visible and publishes.
void show_bar(App& app);

} // namespace vexlo::app
