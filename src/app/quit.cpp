/*
 * Writes the settings out, then ends the process.
 */
#include "app/quit.hpp"

#include "app/folders.hpp"

namespace vexlo::app {

void quit_app(App& app) {
    {
        std::scoped_lock lock(app.state_lock);
        save_settings(app.state.settings);
    }
    // The lock is released by now, as exit never returns.
    platform::desktop::Application::exit(0);
}

} // namespace vexlo::app
