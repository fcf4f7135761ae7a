#include "app/desktop/updates.hpp"

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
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
        // The same release again: it waits already, so nothing is downloaded.
        if (st->pending_update && st->pending_update->release.version == (*release)->version)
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
};

void set_note(App& app, std::optional<std::string> note) {
    app.state.lock()->updateNote = std::move(note);
    publish(app);
}

std::string kept_note(const std::string& version, const std::vector<std::filesystem::path>& kept) {
    std::string names;
    for (const auto& path : kept)
        names += (names.empty() ? "" : ", ") + path.filename().string();
    return fmt::format("Vexlo {} is installed and starts the next time Vexlo does; your changed {} {} kept.",
                       version, kept.size() == 1 ? "file " + names : "files " + names,
                       kept.size() == 1 ? "was" : "were");
}

// The install itself, off the main thread. When the files are in place the new program starts
// once this one has ended; should a recording have started meanwhile, or a file the user changed
// have been kept, it starts when Vexlo is next started instead.
void finish_install(App& app, std::optional<engine::CaptureSession> clips, PendingUpdate pending) {
    // The clips ring ends without keeping anything.
    if (clips)
        start_thread("clips-discard", [clips = std::move(clips)]() mutable {
            (void)std::move(*clips).finish(engine::Keep::Nothing);
        }).join();
    auto updater = update::Updater::build(app.updater, std::nullopt);
    auto installed = updater ? updater->install(pending.release, pending.package)
                             : Result<update::Installed>(fail(updater.error()));
    if (!installed)
        return set_note(app, "Couldn't install it: " + installed.error());
    for (const auto& kept : installed->kept)
        log_line("update", "kept {}: it was changed after Vexlo installed it", kept.string());
    // Files the user changed were left as they are; that is said on the bar, where the user
    // looks, so the new program waits for the next start rather than starting over at once.
    if (!installed->kept.empty())
        return set_note(app, kept_note(pending.release.version, installed->kept));
    {
        auto st = app.state.lock();
        if (!std::ranges::any_of(kBusy, [&](const Busy& busy) { return busy.busy(*st); })) {
            update::start_after_exit(app.updater.program, app.updater.restart_args);
            platform::desktop::Application::exit(0);
        }
        st->updateNote = fmt::format("Vexlo {} is installed and starts the next time Vexlo does.",
                                     pending.release.version);
    }
    publish(app);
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
    set_note(app, std::string(kChecking));
    platform::desktop::spawn_task([&app] { update_check(app); });
}

void update_check(App& app) {
    Outcome outcome = run_check(app);
    if (auto* failed = std::get_if<std::string>(&outcome))
        log_line("update check", "{}", *failed);
    {
        auto st = app.state.lock();
        if (auto* found = std::get_if<Found>(&outcome)) {
            st->pending_update = std::move(found->update);
            st->updateNote.reset();
        } else if (std::holds_alternative<NothingNew>(outcome)) {
            // With an update waiting, the view's "ready" row says all there is to say.
            if (st->pending_update)
                st->updateNote.reset();
            else
                st->updateNote = "Up to date";
        } else {
            st->updateNote = "Couldn't check: " + std::get<std::string>(outcome);
        }
    }
    publish(app);
}

void install_update(App& app) {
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
        if (!st->pending_update)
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
    set_note(app, std::string(kInstalling));
    // Verifying and unpacking up to 512 MB takes seconds: the windows keep answering meanwhile.
    app.jobs.start("update-install",
                   [&app, clips = std::move(clips), pending = std::move(*pending)]() mutable {
                       finish_install(app, std::move(clips), std::move(pending));
                   });
}

void start_update_checker(App& app, CheckerTimes times) {
    app.update_checker = start_thread("update-check", [&app, times](std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock held(lock);
        auto wait = [&](std::chrono::milliseconds span) {
            return !wake.wait_for(held, stop, span, [] { return false; }) && !stop.stop_requested();
        };
        for (auto span = times.first; wait(span); span = times.every)
            if (app.state.lock()->settings.autoUpdate)
                update_check(app);
    });
}

} // namespace vexlo::app
