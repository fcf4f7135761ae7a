#pragma once
// The one application state. App holds three parts, each behind its own lock, never two at
// once: the bar's hit rectangles, the AppState, and the bar placement.
//
//     App& app = the_app();
//     {
//         auto st = app.state.lock();      // the state lock, held while `st` lives
//         st->error = "...";
//     }
//     publish(app);                        // always after the lock is released
//
// An AppState is reachable only through app.state.lock(), so a function handed an AppState&
// runs with the state lock held by its caller; a name ending in `_locked` means just that.
// A capture session's own lock is only ever taken after the state lock, inside its methods.
// Nothing holding the state lock waits on the main thread or a callback, or writes a file: the
// settings file and the autostart entry are written from copies once it is released.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_types.hpp"
#include "app/core/autostart.hpp"
#include "app/core/folders.hpp"
#include "app/core/settings.hpp"
#include "app/core/snips.hpp"
#include "base/guarded.hpp"
#include "base/newest_write.hpp"
#include "base/thread.hpp"
#include "engine/capture_session.hpp"
#include "engine/gpu.hpp"
#include "engine/sources.hpp"
#include "engine/watchdog.hpp"
#include "platform/desktop/application.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/input/clicks.hpp"
#include "platform/update/updater.hpp"

namespace vexlo::app {

// Shared on/off copies of nine settings that running capture sessions read without a lock.
struct LiveFlags {
    using Flag = std::shared_ptr<std::atomic<bool>>;
    Flag mic, micAutoLevel, micNoiseRemoval, clickEffect, clickSound, cursorHighlight, systemAudio, clipMic,
        clipSystemAudio;

    explicit LiveFlags(const Settings& settings);
    void store(const Settings& settings);
};

// The saved-recording entry the bar shows after a recording.
struct SavedRecording {
    std::string name;
    std::filesystem::path path;
    double seconds = 0;
    double megabytes = 0;
    bool copied = false;
};

struct Transcribing {
    std::string path;
    std::string stage; // "download" or "transcribe"
    float progress = 0;
};

// A release that was downloaded and whose signature verified, waiting to be installed. It lives
// in memory only; after a restart the next check downloads it again.
struct PendingUpdate {
    platform::update::ReleaseInfo release;
    std::string package; // the whole .tar.gz
};

// What publish brings in line besides the pages, handed in from above, so that the view side
// includes none of the features it shows. Read under the state lock.
struct PublishTargets {
    // The tray's part, handed in when the tray is built: reads what the tray shows and returns
    // the step that brings it in line on the main thread.
    std::function<std::function<void()>(const AppState& state)> tray;
    // Makes the window inlay's window, handed in at setup.
    Result<void> (*inlay_window)(App& app) = nullptr;
};

struct AppState {
    explicit AppState(Settings loaded) : settings(std::move(loaded)), live_flags(settings) {}

    Phase phase = Phase::Idle;
    std::optional<engine::CaptureSession> recording_session;
    std::optional<engine::CaptureSession> clips_session;
    std::optional<engine::CaptureTarget> source; // what is being recorded
    std::optional<std::filesystem::path> recording_path;
    bool begin_requested = false;                // "begin" came before the capture session was ready
    std::uint64_t take = 0;                      // numbers the recordings; a thread acts only for its own
    bool quitting = false;                       // quit_app is finishing the recording: no new take starts
    std::optional<std::uint64_t> bubble_monitor; // the RandR monitor the camera bubble sits on
    bool camera_missing_told = false;            // the bar has said once that the camera didn't open
    // Counts the countdowns begun, restarts included: the bar counts each of them once.
    std::uint64_t countdowns = 0;
    Settings settings;
    LiveFlags live_flags;
    std::optional<SavedRecording> saved;
    std::optional<std::string> error;
    std::optional<Transcribing> transcribing;
    std::optional<std::string> transcribeError;
    std::deque<std::string> transcribe_queue;
    std::shared_ptr<std::atomic<bool>> transcribe_cancel = std::make_shared<std::atomic<bool>>(false);
    bool transcribe_requeue = false; // the running job goes back to the queue's front when it stops
    bool transcribe_running = false; // the transcription worker exists
    std::optional<std::string> clipsError, clipHotkeyError, snipHotkeyError;
    std::optional<std::string> clip_note; // one line on the last clip, shown under the tray's clips text
    bool clips_retried = false;
    std::uint64_t clips_take = 0; // numbers the clips rings; a ring's thread acts only for its own
    bool clips_starting = false;
    // Clips were turned on: from this time the bar goes, once a ring runs. A ring that is
    // refused or can't start clears it, so the bar stays with the reason showing.
    std::optional<std::chrono::steady_clock::time_point> clips_hide_bar_at;
    bool clipSaving = false;
    bool hasMic = false;
    bool canDraw = false;
    bool drawing = false;
    bool bar_visible = false;
    bool bar_hidden_in_session = false;
    // The bar shows only because nothing showed the tray icon when it would have gone to the
    // tray (a start with "--tray" or clips on, or clips that took the bar): it goes once a tray
    // shows the icon. Anything that shows the bar for the user (show_bar) clears it, and so do
    // clips that can't run or are turned off when only they would have taken the bar.
    enum class BarForTray { No, TrayStart, Clips };
    BarForTray bar_until_tray = BarForTray::No;
    // Clips on at a start with a tray: the bar waits hidden for the ring, and shows when clips
    // can't run, as at any other start.
    bool bar_waits_for_clips = false;
    std::optional<std::uint64_t> inlay_window; // the window the inlay copies; set while it is on
    std::string inlay_title;
    std::optional<std::uint32_t> snipCountdown;
    std::uint64_t snip_countdown_generation = 0; // a countdown acts only while it is the newest
    std::optional<SnipOverlays> snapshot;        // while snip overlays are open
    std::vector<OpenSnip> open_snips;
    std::optional<std::string> editor_current, card_current; // ids of the snips shown first
    std::optional<LastCopied> last_copied;
    std::map<std::string, snip::SharedPicture> pins; // by pin window label ("pin-<n>")
    std::optional<PendingUpdate> pending_update;
    std::optional<std::string> updateNote; // how the last update check or install went
    bool update_installing = false;        // an install runs: no second one, no check
    // The version an install put in place that starts with the next start: checks leave it be.
    std::optional<std::string> update_installed;
    // The recording the review window shows.
    std::optional<std::filesystem::path> trim_file;
    std::uint32_t burns = 0; // captioned copies being written
    std::uint32_t trims = 0; // trimmed copies being written
    std::uint32_t snip_saves =
        0; // snip files being written (new snips, the editor's), which a quit waits for
    bool snip_saves_closed = false; // the quit has stopped waiting for them: no new snip's file is begun

    std::uint64_t publish_seq = 0; // the newest snapshot number given out by publish
    PublishTargets publish_targets;
};

// A copy of the settings taken under the state lock, for settings.json.
using SettingsCopy = NewestWrite<Settings>::Copy;

class App {
  public:
    App(platform::desktop::Application& application, Settings loaded)
        : desktop(&application), state(std::move(loaded)) {}
    explicit App(Settings loaded) : desktop(nullptr), state(std::move(loaded)) {}

    platform::desktop::Application* desktop; // null in tests that build an App of their own

    std::mutex hit_lock; // guards hit_rects
    std::vector<HitRect> hit_rects;

    Guarded<AppState> state;

    // settings.json and the autostart entry. Copies are taken under the state lock and
    // written after it is released; the newest copy is the one left on disk.
    NewestWrite<Settings> settings_file{save_settings};
    NewestWrite<bool> autostart_file{set_start_with_windows};

    std::mutex bar_lock; // guards bar_place
    BarPlace bar_place;
    // Copies of the state's bar_visible && !bar_hidden_in_session and of drawing, for the hit
    // test's threads, which must not wait for the state lock; written under it.
    std::atomic<bool> bar_shown{false};
    std::atomic<bool> drawing_on{false};
    // Started as a job once the bar's page has first drawn: work that would slow the bar's making
    // if it ran beside it (setup puts the loading of the snip pages here).
    std::function<void()> after_bar_drawn;

    // Opens a recording's capture session on the start thread. Tests put sessions of their own here.
    std::function<Result<engine::CaptureSession>(engine::CaptureTarget, engine::CaptureOptions)>
        start_session = engine::start_capture_session;
    // Freezes the screens for a snip. Tests put snapshots of their own here.
    std::function<Result<snip::Snapshot>()> take_snapshot = snip::take_snapshot;

    // Where updates come from and which program they replace; setup fills it in from the
    // application's configuration, tests with a server and a program of their own.
    platform::update::Config updater;
    // Whether a tray shows the icon, so that the bar may go for clips. Tests say.
    std::function<bool()> tray_shown = platform::desktop::tray_shown;
    // The encoder choice the clips ring checks for a hardware encoder. Tests choose their own.
    std::function<engine::GpuChoice()> choose_gpu = engine::choose_encoder_gpu;
    // How long a clip request may wait for the ring to hand it to a writer; a writer that has
    // begun is waited for to its end. Tests wait less.
    std::chrono::milliseconds clip_wait_limit = std::chrono::seconds(60);

    // Rung when a session is put in the state, for the encoder watchdog asleep without one.
    engine::WatchdogBell watchdog_bell;

    // The threads that work for this App. Last, so they are stopped and joined before the rest
    // of it goes; end_app waits for them a bounded time first. `jobs` runs one job a thread:
    // creating windows, closing the bar later, the encoder probe, the transcription queue.
    std::unique_ptr<platform::input::ClickWatcher> bar_hit_test; // "bar-hit-test", started once by setup
    std::jthread quit_thread;      // "quit": finishes the sessions, then ends the process
    std::jthread encoder_watchdog; // "encoder-watch"
    std::jthread update_checker;   // "update-check", started once by setup
    ThreadGroup jobs;
};

// The open snips, kept in the AppState (snips.hpp). The caller holds the state lock.
// `stem`, or `stem` followed by " (2)", " (3)"… : the first that no open snip uses as its id.
std::string unique_snip_id_locked(const AppState& state, const std::string& stem);

// The open snip with that id, or null.
OpenSnip* find_open_snip_locked(AppState& state, std::string_view id);

// Removes every open snip with that id; the others keep their order. True when one went.
bool remove_open_snip_locked(AppState& state, std::string_view id);

// The one App, registered by the setup hook. Every window is created after that, so page
// commands always find it.
App& the_app();
void register_app(std::unique_ptr<App> app);

// Ends the registered App, for the end of the program or of a test program, before anything its
// threads use goes (the program's end lets the global shortcuts go first, so no key reaches it
// any more): its threads, the page commands' task pool and the parked threads are asked to stop and waited
// for up to `limit`, with the main loop run meanwhile on the main thread, where a job may be waiting on it.
// Then the App goes, and a later register_app registers a new one. False when a thread still ran at the
// limit: the App is left as it is, and the caller ends the process with std::quick_exit, so that
// nothing that thread uses is destroyed under it.
[[nodiscard]] bool end_app(std::chrono::milliseconds limit);

} // namespace vexlo::app
