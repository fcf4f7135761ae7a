// The program's update path on its own, for updates_test: it checks for an update with the
// updater settings from its environment (VEXLO_UPDATE_URL, VEXLO_TEST_UPDATE_PUBKEY,
// VEXLO_TEST_UPDATE_CA), installs it over its own folder and ends with code 0 when that works;
// otherwise it prints the update note and ends with code 3. Its arguments are the ones the new
// program is to start with.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/core/state.hpp"
#include "app/desktop/updates.hpp"
#include "app/recording/clips.hpp"

using namespace vexlo::app;

int main(int argc, char** argv) {
    App app{Settings{}};
    app.updater = {.endpoint = "https://nowhere.invalid/latest.json",
                   .pubkey = std::getenv("VEXLO_TEST_UPDATE_PUBKEY"),
                   .version = "0.2.11",
                   .ca_file = std::getenv("VEXLO_TEST_UPDATE_CA"),
                   .program = vexlo::platform::update::running_program(),
                   .restart_args = {argv + 1, argv + argc}};
    update_check(app);
    install_update(app, start_clips);
    // The install runs as a job; it ends the process when it works.
    while (app.jobs.reap() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("%s\n", app.state.lock()->updateNote.value_or("").c_str());
    return 3;
}
