#include "app/recording/recording.hpp"
#include "app/recording/clips.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/view.hpp"
#include "app/core/windows.hpp"
#include "app/desktop/bar.hpp"
#include "app/recording/drawing.hpp"
#include "app/recording/inlay.hpp"
#include "app/recording/takes.hpp"
#include "app/review/transcription.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "engine/audio_capture.hpp"
#include "engine/capture_session.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/x11/window_copy.hpp"
#include "review/recording_paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// The steps of a take run on short threads of their own (run_parked), which end once the take
// no longer needs them; each may wait on a session whose encoder hangs.

engine::SessionFlags session_flags(const LiveFlags& f) {
    return {.system_audio = f.systemAudio,
            .mic = f.mic,
            .mic_auto_level = f.micAutoLevel,
            .mic_noise_removal = f.micNoiseRemoval,
            .click_effect = f.clickEffect,
            .click_sound = f.clickSound,
            .cursor_highlight = f.cursorHighlight};
}

// Starts the countdown's session at `at`; state lock held. A session busy now (the pump opening
// the encoder) begins at that moment once it is free.
void begin_locked(AppState& st, engine::Instant at) {
    st.recording_session->begin(at);
    st.phase = Phase::Recording;
    log_line("recording", "began");
}

// The "start" thread's body: opens take `take`'s session and hands it to the state.
void open_session(App& app, std::uint64_t take, engine::CaptureTarget target,
                  engine::CaptureOptions options) {
    const fs::path path = options.output_path;
    auto session = app.start_session(std::move(target), std::move(options));
    if (!session) {
        log_line("recording couldn't start", "{}", session.error());
        // The take's reserved name, which is kept until here even when it was cancelled; by
        // now the state may hold the next take's.
        drop_reserved_file(path);
        {
            auto st = app.state.lock();
            if (st->take != take || st->phase != Phase::Countdown)
                return; // cancelled meanwhile: nothing of this take is shown any more
            st->phase = Phase::Idle;
            st->error = session.error();
        }
        publish(app);
        start_clips(app); // the ring comes back whenever nothing is recorded
        return;
    }
    std::optional<engine::CaptureSession> late;
    {
        auto st = app.state.lock();
        if (st->take != take || st->phase != Phase::Countdown) {
            late.emplace(std::move(*session)); // cancelled meanwhile: this take keeps no file
        } else {
            st->recording_session.reset();
            st->recording_session.emplace(std::move(*session));
            app.watchdog_bell.ring();
            if (st->begin_requested)
                begin_locked(*st, engine::clock_now());
        }
    }
    if (late) {
        (void)std::move(*late).finish(engine::Keep::Nothing);
        return;
    }
    publish(app);
}

// Moves the take to saving, or cancels it in the countdown; only for take `take`.
void stop_take(App& app, std::uint64_t take);

// The sound server went away: the take goes on without any sound.
constexpr const char* kSoundStopped = "The sound stopped; recording goes on without it.";

void event_thread(App& app, std::uint64_t take, engine::EventReceiver receiver) {
    while (auto event = receiver.receive()) {
        if (event->kind == engine::SessionEventKind::Stop) {
            stop_take(app, take);
        } else if (event->kind == engine::SessionEventKind::Error) {
            log_line("recording failed", "{}", event->text);
            {
                auto st = app.state.lock();
                if (st->take == take)
                    st->error = "Recording stopped: " + event->text;
            }
            stop_take(app, take);
        } else if (event->kind == engine::SessionEventKind::MicLost ||
                   event->kind == engine::SessionEventKind::SoundLost) {
            const bool mic = event->kind == engine::SessionEventKind::MicLost;
            const std::string sentence =
                mic ? fmt::format("The microphone stopped, so the rest of this recording has no voice: {}",
                                  event->text)
                    : std::string(kSoundStopped);
            log_line("recording", "{}", mic ? sentence : fmt::format("{} ({})", sentence, event->text));
            {
                auto st = app.state.lock();
                if (st->take != take)
                    continue;
                st->error = sentence;
            }
            publish(app);
        }
    }
}

void log_saved(double seconds, double megabytes) {
    // Whole seconds cut toward zero, as the bar shows the length (0:11 for 11.6 s): the log never
    // names a second the take didn't reach.
    const double whole = std::isfinite(seconds) ? std::clamp(std::floor(seconds), 0.0, 1e15) : 0.0;
    log_line("recording saved", "{} s, {}", static_cast<std::uint64_t>(whole), size_text(megabytes));
}

void save_thread(App& app, std::uint64_t take, engine::CaptureSession session, fs::path path) {
    auto result = std::move(session).finish(engine::Keep::File);
    const bool recorded = result && *result > 0;
    double seconds = 0, megabytes = 0;
    if (recorded) {
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        seconds = static_cast<double>(*result) / engine::units_per_second;
        megabytes = ec ? 0.0 : static_cast<double>(size) / 1'000'000.0;
    }
    std::optional<fs::path> transcribe;
    std::string ended; // why nothing was saved
    bool copy = false;
    {
        auto st = app.state.lock();
        if (st->take != take)
            return;
        st->phase = Phase::Idle;
        if (recorded) {
            st->saved = SavedRecording{review::stem_text(path), path, seconds, megabytes, false};
            copy = st->settings.copyAfterSave;
            if (st->settings.transcribeAuto)
                transcribe = path;
        } else {
            if (!result)
                st->error = "Couldn't save the recording: " + result.error();
            else if (!st->error)
                st->error = "Nothing was recorded. A minimized window shows no picture.";
            ended = *st->error;
        }
    }
    if (recorded) {
        log_saved(seconds, megabytes);
    } else {
        drop_reserved_file(path); // nothing was written into the name taken for it
        log_line("recording ended", "{}", ended);
    }
    // The clipboard is the main thread's; nothing waits for it while holding the state lock.
    if (copy) {
        bool copied = platform::desktop::MainThread::call(
            [&] { return platform::desktop::copy_file_to_clipboard(path); });
        auto st = app.state.lock();
        if (st->saved && st->saved->path == path)
            st->saved->copied = copied;
    }
    publish(app);
    start_clips(app);
    if (transcribe)
        transcribe_auto(app, *transcribe);
}

void stop_take(App& app, std::uint64_t take) {
    // The take ends now, not when the save thread gets to it.
    const engine::Instant at = engine::clock_now();
    std::optional<engine::CaptureSession> session;
    std::optional<fs::path> path, discarded;
    {
        auto st = app.state.lock();
        if (st->take != take)
            return;
        if (st->phase == Phase::Countdown) {
            st->phase = Phase::Idle;
            st->begin_requested = false;
            discarded = st->recording_path;
            if (st->recording_session) {
                session.emplace(std::move(*st->recording_session));
                st->recording_session.reset();
            }
        } else if (st->phase == Phase::Recording || st->phase == Phase::Paused) {
            if (st->recording_session) {
                st->recording_session->end_at(at); // a busy session ends there once it is free
                session.emplace(std::move(*st->recording_session));
                st->recording_session.reset();
            }
            path = st->recording_path;
            st->phase = Phase::Saving;
        } else {
            return;
        }
    }
    if (discarded)
        log_line("recording", "discarded {}", discarded->string());
    publish(app);
    if (!path) { // cancelled in the countdown: the take keeps no file
        if (session)
            discard_session(std::move(*session));
        start_clips(app);
        return;
    }
    if (!session) {
        // A session that never came up (quitting took it): nothing to save.
        {
            auto st = app.state.lock();
            if (st->take != take || st->phase != Phase::Saving)
                return;
            st->phase = Phase::Idle;
            if (!st->error)
                st->error = "Nothing was recorded. A minimized window shows no picture.";
        }
        publish(app);
        start_clips(app);
        return;
    }
    run_parked("save", [&app, take, session = std::move(*session), path = *path]() mutable {
        save_thread(app, take, std::move(session), std::move(path));
    });
}

} // namespace

void follow_take(App& app, std::uint64_t take) {
    std::optional<Rect> last;
    bool first = true, screen = false;
    for (;;) {
        // A screen doesn't move: its take is only watched for its end, and so more rarely.
        std::this_thread::sleep_for(std::chrono::milliseconds(screen ? 500 : 50));
        std::optional<Rect> rect;
        {
            auto st = app.state.lock();
            if (st->phase == Phase::Idle || st->take != take)
                break;
            rect = target_rect(*st);
            screen = st->source && st->source->kind == engine::TargetKind::Screen;
        }
        const bool changed = first || rect.has_value() != last.has_value() ||
                             (rect && (rect->left != last->left || rect->top != last->top ||
                                       rect->right != last->right || rect->bottom != last->bottom));
        first = false;
        last = rect;
        if (changed) {
            platform::desktop::MainThread::post([&app] {
                place_frame(app);
                place_bubble(app);
                place_inlay(app);
            });
        }
    }
    // However the take ended (saved, discarded, cancelled, failed), what followed its target goes
    // back to where it rests; a newer take's follower places them for that take.
    platform::desktop::MainThread::post([&app] {
        place_frame(app);
        place_bubble(app);
        place_inlay(app);
    });
}

void start_recording(App& app, const std::optional<std::string>& source_id) {
    std::optional<std::string> first;
    std::optional<engine::CaptureTarget> resolved;
    fs::path folder;
    {
        auto st = app.state.lock();
        if (st->phase != Phase::Idle || st->quitting)
            return;
        first = source_id ? source_id : st->settings.lastSource;
        if (!first)
            first = engine::primary_screen_id();
        if (first)
            resolved = engine::resolve_source(*first);
        if (!resolved)
            if (auto primary = engine::primary_screen_id())
                resolved = engine::resolve_source(*primary);
        if (!resolved) {
            transcription_yield_to_recording(*st); // as every start does, also one that fails
            st->error = "Couldn't find a screen to record";
        } else {
            folder = recordings_dir(st->settings);
        }
    }
    if (!resolved) {
        publish(app);
        return;
    }

    // The name is reserved on disk with the state lock released; the take then starts only if
    // no other take began meanwhile.
    const fs::path path = unique_file_name(folder, "Recording", "mp4");
    const bool compositor = platform::x11::compositing_manager_running();
    bool started = false;
    std::uint64_t take = 0;
    engine::CaptureTarget target = *resolved;
    engine::CaptureOptions options;
    engine::EventReceiver receiver;
    std::optional<engine::CaptureSession> clips;
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        if (st->phase == Phase::Idle && !st->quitting) {
            started = true;
            transcription_yield_to_recording(*st);
            if (first && first->starts_with("screen:"))
                st->settings.lastSource = *first;
            st->settings.barMode = "record";

            auto [sender, events] = engine::event_channel();
            receiver = std::move(events);
            options.events = sender;
            options.output_path = path;
            options.mic_device = st->settings.micDevice;
            options.resolution = resolution_of(st->settings.resolution);
            options.file_size = file_size_of(st->settings.fileSize);
            options.flags = session_flags(st->live_flags);
            options.fps = usable_count(st->settings, &Settings::fps);

            if (target.kind == engine::TargetKind::Window && (st->settings.camera || st->inlay_window)) {
                const auto window = target.handle;
                target.kind = engine::TargetKind::WindowRegion;
                target.handle = target.monitor;
                engine::set_region_window(target, window);
            }
            if (st->clips_session) {
                clips.emplace(std::move(*st->clips_session));
                st->clips_session.reset();
            }
            // A window recorded through its screen region shows the drawing layer over it.
            st->canDraw = !draw_blocked(target.kind, compositor);
            st->drawing = false;
            st->bubble_monitor = resolved->monitor;
            st->source = *resolved;
            st->recording_path = path;
            st->phase = Phase::Countdown;
            st->begin_requested = false;
            ++st->countdowns;
            st->saved.reset();
            st->error.reset();
            // A transcription error belongs to the recording it happened to, not to the new take.
            st->transcribeError.reset();
            take = ++st->take;
            settings = app.settings_file.copy(st->settings);
        }
    }
    if (!started) {
        drop_reserved_file(path);
        return;
    }
    app.settings_file.write(settings);
    log_line("recording", "{}", path.string());
    if (clips)
        discard_session(std::move(*clips));
    show_bar(app);
    run_parked("follow-window", [&app, take] { follow_take(app, take); });
    run_parked("start", [&app, take, target, options = std::move(options)]() mutable {
        open_session(app, take, std::move(target), std::move(options));
    });
    run_parked("session-events", [&app, take, receiver = std::move(receiver)]() mutable {
        event_thread(app, take, std::move(receiver));
    });
}

void toggle_recording(App& app) {
    const Phase phase = app.state.lock()->phase;
    if (phase == Phase::Idle)
        start_recording(app, std::nullopt);
    else if (phase != Phase::Saving)
        stop_recording(app);
}

void begin_recording(App& app) {
    const engine::Instant at = engine::clock_now();
    {
        auto st = app.state.lock();
        if (st->phase != Phase::Countdown)
            return;
        if (!st->recording_session)
            st->begin_requested = true;
        else
            begin_locked(*st, at);
    }
    publish(app);
}

void restart_recording(App& app) {
    {
        auto st = app.state.lock();
        if (st->phase != Phase::Recording && st->phase != Phase::Paused)
            return;
        if (st->recording_session)
            st->recording_session->restart(); // a busy session starts over once it is free
        st->phase = Phase::Countdown;
        st->begin_requested = false;
        ++st->countdowns;
    }
    publish(app);
}

void stop_recording(App& app) {
    const std::uint64_t take = app.state.lock()->take;
    stop_take(app, take);
}

void cancel_recording(App& app) {
    std::optional<engine::CaptureSession> session;
    std::optional<fs::path> path;
    {
        auto st = app.state.lock();
        if (st->phase != Phase::Countdown && st->phase != Phase::Recording && st->phase != Phase::Paused)
            return;
        st->phase = Phase::Idle;
        st->begin_requested = false;
        path = st->recording_path;
        if (st->recording_session) {
            session.emplace(std::move(*st->recording_session));
            st->recording_session.reset();
        }
    }
    if (path)
        log_line("recording", "discarded {}", path->string());
    publish(app);
    // A take whose session is still opening keeps its reserved name until its start thread
    // removes it; freed now, the name could go to the next take, whose file the late session
    // would then delete.
    if (session)
        discard_session(std::move(*session));
    start_clips(app);
}

void set_paused(App& app, bool paused) {
    // The press's moment: a session busy now pauses or goes on there once it is free, so nothing
    // from after a pause's press reaches the file.
    const engine::Instant at = engine::clock_now();
    {
        auto st = app.state.lock();
        if (!st->recording_session || st->phase != (paused ? Phase::Recording : Phase::Paused))
            return;
        if (paused)
            st->recording_session->pause(at);
        else
            st->recording_session->resume(at);
        st->phase = paused ? Phase::Paused : Phase::Recording;
    }
    publish(app);
}

bool session_has_mic(AppState& st) {
    if (!st.recording_session)
        return false;
    // A session too busy to answer is asked again when the microphone is added, which gives it
    // no second one.
    return st.recording_session->has_mic().value_or(false);
}

void start_mic_switch(App& app, std::optional<std::string> device) {
    const std::uint64_t take = app.state.lock()->take;
    run_parked("mic-switch", [&app, take, device = std::move(device)] {
        auto opened = engine::open_mic(device);
        if (!opened)
            return;
        std::optional<engine::AudioCapture> mic = std::move(*opened);
        (void)act_when_free(
            app,
            [take](AppState& st) {
                return st.recording_session && st.take == take ? &*st.recording_session : nullptr;
            },
            [&mic](AppState& st) { return st.recording_session->add_mic(mic) == engine::Attempt::Done; });
        // A capture not taken (no session, the next take's, or one that already has a
        // microphone) stops here, outside the locks.
    });
}

void log_take_end(const fs::path& path, const Result<engine::MediaTime>& kept) {
    if (!kept) {
        log_line("recording ended", "Couldn't save the recording: {}", kept.error());
        return;
    }
    if (*kept <= 0) {
        drop_reserved_file(path);
        return;
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    log_saved(static_cast<double>(*kept) / engine::units_per_second,
              ec ? 0.0 : static_cast<double>(size) / 1'000'000.0);
}

} // namespace vexlo::app
