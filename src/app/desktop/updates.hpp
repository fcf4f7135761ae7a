#pragma once
// Update checks and installing an update. A check asks the update endpoint for a newer
// release, downloads its package and keeps it, verified, as the pending update; the view shows
// its version as `updateReady` and how the last attempt went as `updateNote`. Installing
// puts the package's files over the prefix Vexlo was installed under and starts the new program.
//
//     check_update(app);           // the action "checkUpdate", the tray; returns at once
//     install_update(app, start_clips);  // "installUpdate", the tray; ends the process when it works
//     start_update_checker(app);   // setup: checks every 6 hours while autoUpdate is on
#include <atomic>
#include <chrono>
#include <memory>

#include "app/core/app_types.hpp"
#include "platform/desktop/application.hpp"
#include "platform/update/updater.hpp"

namespace vexlo::app {

// The updater's settings from the application's configuration, for the running program.
platform::update::Config updater_config(const platform::desktop::Application& desktop);

// Sets the note "Checking…", publishes and runs update_check on the task pool. Main thread,
// without the state lock.
void check_update(App& app);
// One whole check, its outcome stored and published. Blocks on the network: any thread but the
// main one, without the state lock. VEXLO_UPDATE_URL, read anew each time, replaces the endpoint.
void update_check(App& app);
// Starts the clips ring again (app/recording's start_clips, handed in from above).
using StartClips = void (*)(App& app);
// Installs the pending update unless anything is being written or an install already runs, on
// a job of its own: the note reads "Installing…" meanwhile, and no check runs. When the new
// program is in place the process ends with code 0; otherwise the note says why, and a clips
// ring the install ended runs again through `start_clips`. Main thread, without the state lock.
void install_update(App& app, StartClips start_clips);

struct CheckerTimes {
    std::chrono::milliseconds first{60'000};
    std::chrono::milliseconds every{21'600'000};
    // Counts each wake-up once it is over, checked or not: what tests wait for. May be null.
    std::shared_ptr<std::atomic<int>> passes;
};
// Starts app.update_checker: it first removes what an install whose process was ended half way
// left in the prefix (unless an install runs there), then checks after `first`, and then every
// `every`, while the setting autoUpdate is on. Once, from setup.
void start_update_checker(App& app, CheckerTimes times = {});

} // namespace vexlo::app
