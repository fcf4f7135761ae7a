#include "app/control/actions.hpp"

#include <array>
#include <mutex>
#include <set>
#include <string>

#include "app/control/apply_setting.hpp"
#include "app/control/quit.hpp"
#include "app/core/events.hpp"
#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/desktop/bar.hpp"
#include "app/desktop/folder_choice.hpp"
#include "app/desktop/updates.hpp"
#include "app/recording/clips.hpp"
#include "app/recording/corners.hpp"
#include "app/recording/drawing.hpp"
#include "app/recording/inlay.hpp"
#include "app/recording/mic_commands.hpp"
#include "app/recording/recording.hpp"
#include "app/recording/recording_commands.hpp"
#include "app/review/burn.hpp"
#include "app/review/review_window.hpp"
#include "app/review/transcription.hpp"
#include "app/snipping/snip_finish.hpp"
#include "app/snipping/snip_start.hpp"
#include "base/log.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "review/transcript.hpp"

namespace vexlo::app {

namespace {

using Arg = std::optional<nlohmann::json>;
using Action = void (*)(App& app, const Arg& arg);
// An action whose outcome comes later: it tells `done` once, on the main thread.
using Answered = void (*)(App& app, const Arg& arg, ActionDone done);

struct ActionRow {
    std::string_view name;
    Action run;                   // null when `answered` does the work
    Answered answered = nullptr;  // in place of `run`, for an action that can fail
    Sender sender = Sender::Page; // Program: the tray's items only, never a page
};

constexpr std::string_view kNotAnAction = "Vexlo doesn't know that action.";

// The outcome of a program started for a file or folder, as an action's answer.
platform::desktop::Opened answer_when_opened(ActionDone done) {
    return [done = std::move(done)](Result<void> opened) mutable {
        if (opened)
            done(nullptr);
        else
            done(fail(opened.error()));
    };
}

std::optional<std::filesystem::path> saved_path(App& app) {
    auto st = app.state.lock();
    if (!st->saved)
        return std::nullopt;
    return st->saved->path;
}

// Flips one on/off setting the way the page's "set" does; a tray mark follows through publish.
void toggle_setting(App& app, std::string_view key, bool Settings::*field) {
    const bool now = app.state.lock()->settings.*field;
    apply_setting(app, key, nlohmann::json(!now));
}

// Clears a chosen folder; the default applies again.
template <std::optional<std::string> Settings::*Field> void reset_folder(App& app, const Arg&) {
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        st->settings.*Field = std::nullopt;
        settings = app.settings_file.copy(st->settings);
    }
    app.settings_file.write(settings);
    publish(app);
}

// The bar offers it only on an ended take's saved entry or error, both shown while idle. One
// that arrives after the next take began (the bar's 12 s timer racing a shortcut) is stale:
// it must not hide the bar during that take. During a take the bar offers it on a warning
// alone (a microphone that went away): only that goes.
void dismiss(App& app, const Arg&) {
    bool clips;
    {
        auto st = app.state.lock();
        if (st->phase != Phase::Idle) {
            if (!st->error)
                return;
            st->error.reset();
            clips = false;
        } else {
            st->saved.reset();
            st->error.reset();
            // Only a ring that runs keeps the bar out of the way; one that was refused keeps
            // nothing, and the bar is where the user sees why.
            clips = st->settings.clips && st->clips_session && bar_may_go_for_clips(app, *st);
        }
    }
    if (clips)
        hide_bar(app);
    else
        publish(app);
}

// The saved recording in its player or its folder; without one there is nothing to do.
template <void (*Open)(const std::filesystem::path&, platform::desktop::Opened)>
void open_saved(App& app, const Arg&, ActionDone done) {
    if (auto path = saved_path(app))
        Open(*path, answer_when_opened(std::move(done)));
    else
        done(nullptr);
}

template <std::filesystem::path (*Dir)(const Settings&)>
void open_folder(App& app, const Arg&, ActionDone done) {
    platform::desktop::open_folder(folder_of(app, Dir), answer_when_opened(std::move(done)));
}

void copy_saved(App& app, const Arg&) {
    // The clipboard is taken with the lock released: it is main-thread work that may itself
    // wait, and nothing waits for the main thread while holding the state lock.
    if (auto path = saved_path(app)) {
        bool copied = platform::desktop::copy_file_to_clipboard(*path);
        auto st = app.state.lock();
        if (st->saved && st->saved->path == *path)
            st->saved->copied = copied;
    }
    publish(app);
}

void copy_saved_text(App& app, const Arg&) {
    auto path = saved_path(app);
    if (!path)
        return;
    auto lines = review::load_transcript(*path);
    if (lines)
        (void)platform::desktop::copy_text_to_clipboard(review::transcript_text(*lines));
}

void snip_countdown_cancel(App& app, const Arg&) {
    app.state.lock()->snipCountdown.reset();
    publish(app);
}

void meter_stop(App& app, const Arg&) {
    stop_mic_meter(app);
}

// Answered once the volume took effect, so a page that keeps one change in flight sends the
// next only then, and reads the list again to show what the microphone now has.
void mic_volume(App& app, const Arg& arg, ActionDone done) {
    set_mic_volume(app, arg, [done = std::move(done)](Result<float> now) mutable {
        platform::desktop::MainThread::post([done = std::move(done), now]() mutable {
            if (now)
                done(nlohmann::json(*now));
            else
                done(fail("The microphone's volume couldn't be changed."));
        });
    });
}

void toggle_camera(App& app, const Arg&) {
    toggle_setting(app, "camera", &Settings::camera);
    // The camera bubble shows only beside a visible bar.
    if (app.state.lock()->settings.camera)
        show_bar(app);
}

// The bubble's page has no camera picture: the camera couldn't be opened, or it ended while
// shown. The bubble is kept out of recordings (made so, or taken out again: a frozen or black
// bubble is no picture of the user). The bar says why once a run for a camera that never
// opened, not at each opening of the bubble; a camera that ends mid-take is told each time.
void bubble_no_camera(App& app, const Arg& arg) {
    const std::string why = arg && arg->is_string() ? arg->get<std::string>() : "";
    const bool ended = why == "ended", refused = why == "refused";
    leave_out_of_capture("bubble");
    {
        auto st = app.state.lock();
        if (!ended && st->camera_missing_told)
            return;
        st->camera_missing_told = st->camera_missing_told || !ended;
        st->error = std::string(ended     ? "The camera stopped"
                                : refused ? "Camera access was refused"
                                          : "No camera found") +
                    std::string(kBubbleLeftOut);
    }
    log_line("camera", "{}", ended ? "stopped" : refused ? "access refused" : "none found");
    publish(app);
}

void check_or_install_update(App& app, const Arg&) {
    if (app.state.lock()->pending_update.has_value())
        install_update(app, start_clips);
    else
        check_update(app);
}

// The pages send most of these; the tray menu's items run some of them too (tray_menu.cpp).
const std::array<ActionRow, 60> kActions{{
    {"start",
     [](App& app, const Arg& arg) {
         // Anything but a text means no source given: the last one is recorded.
         start_recording(app,
                         arg && arg->is_string() ? std::optional(arg->get<std::string>()) : std::nullopt);
     }},
    {"begin", [](App& app, const Arg&) { begin_recording(app); }},
    {"stop", [](App& app, const Arg&) { stop_recording(app); }},
    {"pause", [](App& app, const Arg&) { set_paused(app, true); }},
    {"resume", [](App& app, const Arg&) { set_paused(app, false); }},
    {"cancel", [](App& app, const Arg&) { cancel_recording(app); }},
    {"discard", [](App& app, const Arg&) { cancel_recording(app); }},
    {"restart", [](App& app, const Arg&) { restart_recording(app); }},
    {"dismiss", dismiss},
    {"hide", [](App& app, const Arg&) { hide_bar(app); }},
    {"quit", [](App& app, const Arg&) { quit_app(app); }},
    {"barMoved", [](App& app, const Arg&) { bar_moved(app); }},
    {"draw", [](App& app, const Arg&) { set_drawing(app, DrawMode::Toggle); }},
    {"drawOff", [](App& app, const Arg&) { set_drawing(app, DrawMode::Off); }},
    {"drawClear", [](App&, const Arg&) { emit(Event::DrawClear, nullptr); }},
    {"inlay",
     [](App& app, const Arg& arg) {
         // Anything but a text turns the inlay off.
         set_inlay(app, arg && arg->is_string() ? std::optional(arg->get<std::string>()) : std::nullopt);
     }},
    {"inlayOff", [](App& app, const Arg&) { set_inlay(app, std::nullopt); }},
    {"inlayDropped", [](App& app, const Arg&) { inlay_dropped(app); }},
    {"bubbleDropped", [](App& app, const Arg&) { bubble_dropped(app); }},
    // The bubble shows the camera's picture: now it is recorded.
    {"bubbleLive", [](App&, const Arg&) { show_in_capture("bubble"); }},
    {"bubbleNoCamera", bubble_no_camera},
    {"snip",
     [](App& app, const Arg&) {
         const std::uint32_t delay = usable_count(app.state.lock()->settings, &Settings::snipDelay);
         snip_later(app, delay);
     }},
    {"pickArea", [](App& app, const Arg&) { start_snip(app, SnipFor::Video, SnipFrom::Elsewhere); }},
    {"snipPicked", [](App& app, const Arg& arg) { snip_picked(app, arg); }},
    {"snipCancel", [](App& app, const Arg&) { snip_cancel(app); }},
    {"snipCountdownCancel", snip_countdown_cancel},
    {"saveClip", [](App& app, const Arg&) { save_clip(app); }},
    {"openSaved", nullptr, open_saved<platform::desktop::open_file>},
    {"showSaved", nullptr, open_saved<platform::desktop::show_in_folder>},
    {"trimSaved",
     [](App& app, const Arg&) {
         if (auto path = saved_path(app))
             open_trim(app, *path);
     }},
    {"copySaved", copy_saved},
    {"copySavedText", copy_saved_text},
    {"transcribeSaved",
     [](App& app, const Arg&) {
         if (auto path = saved_path(app))
             start_transcription(app, *path);
     }},
    {"transcribeCancel", [](App& app, const Arg&) { cancel_transcription(app); }},
    {"removeModel", [](App& app, const Arg&) { remove_model(app); }},
    {"burnCancel", [](App&, const Arg&) { cancel_burns(); }},
    {"openFolder", nullptr, open_folder<recordings_dir>},
    {"openClipsFolder", nullptr, open_folder<clips_dir>},
    {"openSnipsFolder", nullptr, open_folder<snips_dir>},
    {"chooseFolder", [](App& app, const Arg&) { choose_folder(app, SavedKind::Recordings); }},
    {"chooseClipsFolder", [](App& app, const Arg&) { choose_folder(app, SavedKind::Clips); }},
    {"chooseSnipsFolder", [](App& app, const Arg&) { choose_folder(app, SavedKind::Snips); }},
    {"resetFolder", reset_folder<&Settings::outputDir>},
    {"resetClipsFolder", reset_folder<&Settings::clipOutputDir>},
    {"resetSnipsFolder", reset_folder<&Settings::snipOutputDir>},
    {"meterStart", [](App& app, const Arg&) { start_mic_meter(app); }},
    {"meterStop", meter_stop},
    {"micVolume", nullptr, mic_volume},
    {"checkUpdate", [](App& app, const Arg&) { check_update(app); }},
    {"installUpdate", [](App& app, const Arg&) { install_update(app, start_clips); }},
    // The system keeps no claim on the Print Screen key here (printScreenWindows is false),
    // so there is no keyboard settings page to open.
    {"printScreenSettings", [](App&, const Arg&) {}},
    // Run by the tray's items: flips of a setting, the recording toggle, and snips that start
    // at once or after 5 s rather than after the bar's delay.
    {"toggleRecording", [](App& app, const Arg&) { toggle_recording(app); }, nullptr, Sender::Program},
    {"show", [](App& app, const Arg&) { show_bar(app); }, nullptr, Sender::Program},
    {"snipNow", [](App& app, const Arg&) { start_snip_now(app); }, nullptr, Sender::Program},
    {"snipIn5", [](App& app, const Arg&) { snip_later(app, 5); }, nullptr, Sender::Program},
    {"toggleClips", [](App& app, const Arg&) { toggle_setting(app, "clips", &Settings::clips); }, nullptr,
     Sender::Program},
    {"toggleMic", [](App& app, const Arg&) { toggle_setting(app, "mic", &Settings::mic); }, nullptr,
     Sender::Program},
    {"toggleSystemAudio",
     [](App& app, const Arg&) { toggle_setting(app, "systemAudio", &Settings::systemAudio); }, nullptr,
     Sender::Program},
    {"toggleCamera", toggle_camera, nullptr, Sender::Program},
    {"update", check_or_install_update, nullptr, Sender::Program},
}};

} // namespace

void run_action(App& app, std::string_view name, const std::optional<nlohmann::json>& arg, ActionDone done,
                Sender sender) {
    if (!done)
        done = [](Result<nlohmann::json>) {};
    for (const auto& row : kActions)
        if (row.name == name && (sender == Sender::Program || row.sender == Sender::Page)) {
            if (row.answered)
                return row.answered(app, arg, std::move(done));
            if (row.run)
                row.run(app, arg);
            return done(nullptr);
        }
    done(fail(std::string(kNotAnAction)));
    // A page that sends a name it shouldn't usually sends it on every click: one line tells.
    static std::mutex logged_lock;
    static std::set<std::string, std::less<>> logged;
    std::scoped_lock lock(logged_lock);
    if (logged.emplace(name).second)
        log_line("actions", "unknown action {}", name);
}

std::vector<std::string_view> action_names() {
    std::vector<std::string_view> names;
    for (const auto& row : kActions)
        if (row.sender == Sender::Page)
            names.push_back(row.name);
    return names;
}

} // namespace vexlo::app
