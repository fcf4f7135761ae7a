#include "app/control/quit.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "app/core/state.hpp"
#include "app/recording/recording.hpp"
#include "app/recording/takes.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/desktop/file_actions.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// A snip being written is let finish, so its file isn't cut short; then no other begins. A save
// that hangs (a stalled network folder) is given up after a while, its ".part" file removed or
// finished at the next start.
void wait_for_snip_saves(App& app) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            auto st = app.state.lock();
            const bool late = std::chrono::steady_clock::now() >= until;
            if (st->snip_saves == 0 || late) {
                st->snip_saves_closed = true;
                if (late)
                    log_line("quit", "a snip was still being saved");
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

void quit_app(App& app) {
    std::optional<engine::CaptureSession> recording, clips;
    std::optional<fs::path> reserved; // a take still counting down keeps no file
    std::optional<fs::path> path;     // the file of the take being recorded
    SettingsCopy settings;
    // The take ends now, as at Stop, not when the quit thread gets to it.
    const engine::Instant at = engine::clock_now();
    {
        auto st = app.state.lock();
        // The main loop runs on while the recording is finished: a second quit must not end the
        // program under the first one's feet, and no new take may start meanwhile.
        if (std::exchange(st->quitting, true))
            return;
        settings = app.settings_file.copy(st->settings);
        if (st->phase == Phase::Countdown)
            reserved = st->recording_path;
        if (st->recording_session) {
            if (st->phase == Phase::Recording || st->phase == Phase::Paused)
                st->recording_session->end_at(at); // a busy session ends there once it is free
            path = st->recording_path;
            recording.emplace(std::move(*st->recording_session));
            st->recording_session.reset();
        }
        if (st->clips_session) {
            clips.emplace(std::move(*st->clips_session));
            st->clips_session.reset();
        }
        if (st->phase != Phase::Saving)
            ++st->take; // threads of the current take stand down
    }
    app.settings_file.write(settings);
    // Off the main thread: a save in progress may still need it (the clipboard). The main thread
    // then ends the program, the threads first, this one included. Set once: `quitting` guards it.
    app.quit_thread = start_thread("quit", [&app, recording = std::move(recording), clips = std::move(clips),
                                            reserved, path]() mutable {
        // A recording being saved is finished first, and an update being installed, whose
        // unpacked folder would stay in the prefix were the process to end under it.
        const auto settled = [&] {
            auto st = app.state.lock();
            return st->phase != Phase::Saving && !st->update_installing;
        };
        while (!settled())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (recording) {
            auto kept = std::move(*recording).finish(reserved ? engine::Keep::Nothing : engine::Keep::File);
            // The log tells what became of the take, as a take stopped by the user does.
            if (!reserved && path)
                log_take_end(*path, kept);
        }
        if (reserved)
            drop_reserved_file(*reserved);
        if (clips)
            (void)std::move(*clips).finish(engine::Keep::Nothing);
        wait_for_snip_saves(app);
        // A copied recording or text stays pasteable after the program has gone.
        platform::desktop::store_clipboard();
        platform::desktop::Application::end(0);
    });
}

} // namespace vexlo::app
