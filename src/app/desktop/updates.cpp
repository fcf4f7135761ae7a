#include "app/desktop/updates.hpp"

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <variant>

#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "platform/desktop/task_pool.hpp"
#include "platform/update/https.hpp"

namespace vexlo::app {

namespace update = platform::update;

namespace {

constexpr std::string_view kChecking = "Checking…";
constexpr std::string_view kInstalling = "Installing…";

// `what` failed for `why`. A reason that already says what couldn't be done is the whole
// sentence; the lead-in would say it twice.
std::string failure_note(std::string_view what, const std::string& why) {
    if (why.starts_with("Couldn't") || why.starts_with("Couldn’t"))
        return why;
    return fmt::format("{}: {}", what, why);
}

// What a check found: a verified package, nothing newer, or why it failed.
struct Found {
    PendingUpdate update;
};
struct NothingNew {};
using Outcome = std::variant<Found, NothingNew, std::string>;

Outcome run_check(App& app) {
    std::optional<std::string> endpoint;
    if (auto value = env("VEXLO_UPDATE_URL"); value && is_utf8(*value)) {
        if (!update::url_scheme(*value))
            return std::string("Bad VEXLO_UPDATE_URL");
        endpoint = *value;
    }
    auto updater = update::Updater::build(app.updater, endpoint);
    if (!updater)
        return updater.error();
    auto release = updater->check();
    if (!release)
        return release.error();
    if (!*release)
        return NothingNew{};
    {
        auto st = app.state.lock();
        // The same release again: it waits already, or is installed and waits for the next
        // start, so nothing is downloaded.
        const std::string& version = (*release)->version;
        if ((st->pending_update && st->pending_update->release.version == version) ||
            st->update_installed == version)
            return NothingNew{};
    }
    auto package = updater->download(**release);
    if (!package)
        return package.error();
    return Found{PendingUpdate{std::move(**release), std::move(*package)}};
}

// What stops an install: anything that is writing a file must finish first.
struct Busy {
    bool (*busy)(const AppState& state);
    std::string_view sentence;
};
constexpr Busy kBusy[] = {
    {[](const AppState& s) { return s.phase != Phase::Idle; }, "Finish the recording first."},
    {[](const AppState& s) { return s.clipSaving; }, "Wait until the clip is saved, then update."},
    {[](const AppState& s) { return s.transcribe_running; },
     "Wait until the transcription is done, then update."},
    {[](const AppState& s) { return s.burns > 0; },
     "Wait until the copy with captions is saved, then update."},
    {[](const AppState& s) { return s.trims > 0; }, "Wait until the trimmed copy is saved, then update."},
    {[](const AppState& s) { return s.snip_saves > 0; }, "Wait until the snip is saved, then update."},
};

bool busy_locked(const AppState& state) {
    return std::ranges::any_of(kBusy, [&](const Busy& busy) { return busy.busy(state); });
}

std::string installed_note(const std::string& version) {
    return fmt::format("Vexlo {} is installed and starts the next time Vexlo does.", version);
}

std::string kept_note(const std::string& version, const std::vector<std::filesystem::path>& kept) {
    std::string names;
    for (const auto& path : kept)
        names += (names.empty() ? "" : ", ") + path.filename().string();
    return fmt::format("Vexlo {} is installed and starts the next time Vexlo does; your own {} {} kept.",
                       version, kept.size() == 1 ? "file " + names : "files " + names,
                       kept.size() == 1 ? "was" : "were");
}

// The install itself, off the main thread. When the files are in place the new program starts
// once this one has ended; should anything be writing a file meanwhile, the program be quitting,
// or a file of the user's have been kept, it starts when Vexlo is next started instead. A
// program that goes on running gets its clips ring back.
void finish_install(App& app, std::optional<engine::CaptureSession> clips, PendingUpdate pending,
                    StartClips start_clips) {
    // The clips ring ends without keeping anything.
    const bool had_clips = clips.has_value();
    if (clips)
        start_thread("clips-discard", [clips = std::move(clips)]() mutable {
            (void)std::move(*clips).finish(engine::Keep::Nothing);
        }).join();
    auto updater = update::Updater::build(app.updater, std::nullopt);
    auto installed = updater ? updater->install(pending.release, pending.package)
                             : Result<update::Installed>(fail(updater.error()));
    if (installed)
        for (const auto& kept : installed->kept)
            log_line("update", "kept {}: it was changed after Vexlo installed it", kept.string());
    {
        auto st = app.state.lock();
        st->update_installing = false;
        if (!installed) {
            st->updateNote = failure_note("Couldn't install it", installed.error());
        } else {
            // Files the user changed were left as they are; that is said on the bar, where the
            // user looks, so the new program waits for the next start rather than starting at once.
            if (installed->kept.empty() && !st->quitting && !busy_locked(*st)) {
                update::start_after_exit(app.updater.program, app.updater.restart_args);
                platform::desktop::Application::exit(0);
            }
            st->update_installed = pending.release.version;
            st->updateNote = installed->kept.empty() ? installed_note(pending.release.version)
                                                     : kept_note(pending.release.version, installed->kept);
        }
    }
    publish(app);
    if (had_clips)
        start_clips(app);
}

} // namespace

update::Config updater_config(const platform::desktop::Application& desktop) {
    const auto& given = desktop.updater();
    update::Config config{.endpoint = given.endpoint,
                          .pubkey = given.pubkey,
                          .version = std::string(kVersion),
                          .ca_file = given.ca_file};
#if defined(__aarch64__)
    config.arch = "aarch64";
#endif
    config.program = update::running_program();
    config.restart_args = desktop.args();
    return config;
}

void check_update(App& app) {
    {
        // While an install runs there is nothing to check: its note stays.
        auto st = app.state.lock();
        if (st->update_installing)
            return;
        st->updateNote = std::string(kChecking);
    }
    publish(app);
    platform::desktop::spawn_task([&app] { update_check(app); });
}

void update_check(App& app) {
    if (app.state.lock()->update_installing)
        return;
    Outcome outcome = run_check(app);
    if (auto* failed = std::get_if<std::string>(&outcome))
        log_line("update check", "{}", *failed);
    {
        auto st = app.state.lock();
        // An install began while this check ran: it alone says how things stand.
        if (st->update_installing)
            return;
        if (auto* found = std::get_if<Found>(&outcome)) {
            st->pending_update = std::move(found->update);
            st->updateNote.reset();
        } else if (std::holds_alternative<NothingNew>(outcome)) {
            // With an update waiting, the view's "ready" row says all there is to say; with one
            // installed, it waits for the next start.
            if (st->pending_update)
                st->updateNote.reset();
            else if (st->update_installed)
                st->updateNote = installed_note(*st->update_installed);
            else
                st->updateNote = "Up to date";
        } else {
            st->updateNote = failure_note("Couldn't check", std::get<std::string>(outcome));
        }
    }
    publish(app);
}

void install_update(App& app, StartClips start_clips) {
    std::optional<PendingUpdate> pending;
    std::optional<engine::CaptureSession> clips;
    SettingsCopy settings;
    bool refused = false;
    {
        auto st = app.state.lock();
        auto refuse = [&](std::optional<std::string> note) {
            if (note)
                st->updateNote = std::move(note);
            refused = true;
        };
        // One install at a time: a second one would unpack into the same prefix beside it.
        if (st->update_installing || !st->pending_update)
            refuse(std::nullopt);
        for (const auto& busy : kBusy)
            if (!refused && busy.busy(*st))
                refuse(std::string(busy.sentence));
        // A system package, a build folder or a folder shared with other programs is not the
        // updater's to replace: nothing is written there.
        if (!refused && !update::can_replace(app.updater.program))
            refuse(fmt::format("Vexlo {} is ready; update it the way you installed it.",
                               st->pending_update->release.version));
        if (!refused) {
            st->update_installing = true;
            st->updateNote = std::string(kInstalling);
            settings = app.settings_file.copy(st->settings);
            pending = std::move(st->pending_update);
            st->pending_update.reset();
            if (st->clips_session) {
                clips.emplace(std::move(*st->clips_session));
                st->clips_session.reset();
            }
        }
    }
    if (refused)
        return publish(app);
    app.settings_file.write(settings);
    publish(app);
    // Verifying and unpacking up to 512 MB takes seconds: the windows keep answering meanwhile.
    try {
        app.jobs.start("update-install", [&app, clips = std::move(clips), pending = std::move(*pending),
                                          start_clips]() mutable {
            finish_install(app, std::move(clips), std::move(pending), start_clips);
        });
    } catch (const std::system_error& e) {
        log_line("update", "couldn't start the install: {}", e.what());
        {
            auto st = app.state.lock();
            st->update_installing = false;
            st->updateNote = "Couldn't install it: the system has no room for another thread just now.";
        }
        publish(app);
    }
}

void start_update_checker(App& app, CheckerTimes times) {
    app.update_checker = start_thread("update-check", [&app, times](std::stop_token stop) {
        update::remove_unfinished_installs(app.updater.program);
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock held(lock);
        auto wait = [&](std::chrono::milliseconds span) {
            return !wake.wait_for(held, stop, span, [] { return false; }) && !stop.stop_requested();
        };
        for (auto span = times.first; wait(span); span = times.every) {
            if (app.state.lock()->settings.autoUpdate)
                update_check(app);
            if (times.passes)
                ++*times.passes;
        }
    });
}

} // namespace vexlo::app
