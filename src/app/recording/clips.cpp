#include "app/recording/clips.hpp"

#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "app/recording/takes.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "engine/clips.hpp"
#include "engine/cues.hpp"
#include "review/recording_paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// A ring that failed once is started again this much later.
constexpr auto kRestartDelay = std::chrono::seconds(5);

} // namespace

std::optional<engine::CaptureTarget> resolve_clips_source(std::string_view id) {
    auto target = engine::resolve_source(id);
    if (!target || target->kind != engine::TargetKind::Area)
        return target;
    // An area id names its monitor and rectangle without looking: both must be there now.
    auto monitor =
        engine::capture_target_rect({.kind = engine::TargetKind::Screen, .handle = target->handle});
    if (!monitor || target->area.empty() || intersect(*monitor, target->area).empty())
        return std::nullopt;
    return target;
}

namespace {

// The ring's screen: `clipScreen` when it resolves, else the primary screen.
std::optional<engine::CaptureTarget> clips_target(const Settings& settings) {
    if (settings.clipScreen)
        if (auto target = resolve_clips_source(*settings.clipScreen))
            return target;
    if (auto primary = engine::primary_screen_id())
        return engine::resolve_source(*primary);
    return std::nullopt;
}

engine::CaptureOptions clips_options(const AppState& st, engine::EventSender events, fs::path folder) {
    const Settings& s = st.settings;
    const LiveFlags& f = st.live_flags;
    engine::CaptureOptions options;
    options.events = std::move(events);
    options.mic_device = s.micDevice;
    options.flags = {.system_audio = f.clipSystemAudio,
                     .mic = f.clipMic,
                     .mic_auto_level = f.micAutoLevel,
                     .mic_noise_removal = f.micNoiseRemoval,
                     .click_effect = nullptr,
                     .click_sound = nullptr,
                     .cursor_highlight = nullptr};
    options.resolution = resolution_of(s.clipResolution);
    options.file_size = file_size_of(s.clipFileSize);
    options.fps = usable_count(s, &Settings::clipFps);
    options.clips = engine::ClipsOptions{
        .folder = std::move(folder),
        .window = static_cast<engine::MediaTime>(usable_count(s, &Settings::clipSeconds)) *
                  engine::units_per_second,
    };
    return options;
}

// Whether a new ring may start now. State lock held.
bool ring_wanted(const AppState& st) {
    return st.settings.clips && !st.clips_session && st.phase == Phase::Idle && !st.quitting;
}

void restart_clips_later(App& app) {
    app.jobs.start("clips-restart", [&app](std::stop_token stop) {
        if (!stopped_within(stop, kRestartDelay))
            start_clips(app);
    });
}

// Follows ring `take`'s events until its channel closes.
void follow_ring(App& app, std::uint64_t take, engine::EventReceiver& events) {
    while (auto event = events.receive()) {
        const auto kind = event->kind;
        if (kind != engine::SessionEventKind::Stop && kind != engine::SessionEventKind::SizeChanged &&
            kind != engine::SessionEventKind::Error)
            continue; // the ring goes on without sound that went away
        bool retry = false;
        {
            auto st = app.state.lock();
            if (st->clips_take != take || !st->clips_session)
                continue; // an old ring's: the new one is none of its business
            if (kind == engine::SessionEventKind::Error) {
                log_line("clips failed", "{}", event->text);
                retry = !std::exchange(st->clips_retried, true);
                if (!retry)
                    st->clipsError = "Clips stopped: " + event->text;
            }
        }
        stop_clips(app);
        if (kind == engine::SessionEventKind::Error) {
            publish(app);
            if (retry)
                restart_clips_later(app);
        } else {
            start_clips(app); // a new ring on the screen as it is now
        }
    }
}

// Clips can't run: the bar, hidden or about to go for them, stays with the reason, or shows it
// when a start left it hidden for them. Answers whether the bar must be shown. State lock held.
bool clips_cant_run(AppState& st) {
    st.clips_hide_bar_at.reset();
    if (st.bar_until_tray == AppState::BarForTray::Clips)
        st.bar_until_tray = AppState::BarForTray::No; // the start is like any other: the bar stays
    return std::exchange(st.bar_waits_for_clips, false);
}

void clips_start_thread(App& app) {
    const engine::GpuChoice gpu = app.choose_gpu();
    bool show = false;
    std::optional<engine::CaptureTarget> target;
    engine::CaptureOptions options;
    engine::EventReceiver events;
    std::uint64_t take = 0;
    {
        auto st = app.state.lock();
        if (!ring_wanted(*st)) {
            if (!st->clips_session) {
                st->clips_hide_bar_at.reset(); // turned off or recording: no ring to hide the bar for
                st->bar_waits_for_clips = false;
            }
            return;
        }
        if (!gpu.hardware) {
            st->clipsError = kNoHardwareEncoder;
        } else if (!(target = clips_target(st->settings))) {
            st->clipsError = kNoClipsScreen;
        } else if (auto folder = engine::clips_folder(); !folder) {
            st->clipsError = fmt::format("Clips couldn't start: {}", folder.error());
        } else {
            auto [sender, receiver] = engine::event_channel();
            events = std::move(receiver);
            options = clips_options(*st, std::move(sender), std::move(*folder));
            take = ++st->clips_take;
        }
        if (take == 0)
            show = clips_cant_run(*st); // refused: the bar stays, or shows, with the reason
    }
    if (take == 0) {
        log_line("clips refused", "{}", app.state.lock()->clipsError.value_or(""));
        if (show)
            show_bar(app);
        publish(app);
        return;
    }
    auto session = app.start_session(std::move(*target), std::move(options));
    std::optional<engine::CaptureSession> late;
    {
        auto st = app.state.lock();
        if (!session) {
            if (st->clips_take == take && st->settings.clips) {
                st->clipsError = fmt::format("Clips couldn't start: {}", session.error());
                log_line("clips refused", "{}", *st->clipsError);
                show = clips_cant_run(*st);
            }
        } else if (!ring_wanted(*st) || st->clips_take != take) {
            late.emplace(std::move(*session)); // turned off, recording, or started again meanwhile
            if (st->clips_take == take)
                st->clips_hide_bar_at.reset();
        } else {
            // Begins now; a session busy now (the pump opening its first segment) begins at this
            // moment once it is free.
            session->begin(engine::clock_now());
            st->clips_session.emplace(std::move(*session));
            app.watchdog_bell.ring();
            st->clipsError.reset();
            st->bar_waits_for_clips = false; // the ring runs in the tray
        }
    }
    if (late) {
        (void)std::move(*late).finish(engine::Keep::Nothing);
        return;
    }
    if (show)
        show_bar(app);
    publish(app);
    if (session) {
        hide_bar_for_clips(app); // when clips were turned on long enough ago
        follow_ring(app, take, events);
    }
}

// Waits for the clip's outcome and shows it in the bar and the tray.
void clip_wait_thread(App& app, engine::ClipWait wait, const fs::path& path) {
    auto seconds = wait.wait(app.clip_wait_limit);
    // A failed clip leaves nothing in the clips folder, by the time the bar says it failed.
    if (!seconds)
        drop_reserved_file(path);
    std::error_code ec;
    const auto size = seconds ? fs::file_size(path, ec) : 0;
    bool cue = false;
    {
        auto st = app.state.lock();
        st->clipSaving = false;
        if (seconds) {
            st->clip_note = fmt::format("last clip {:%H:%M}", fmt::localtime(std::time(nullptr)));
            if (st->bar_visible && st->phase == Phase::Idle) {
                st->saved = SavedRecording{review::stem_text(path), path, *seconds,
                                           ec ? 0.0 : static_cast<double>(size) / 1'000'000.0, false};
                st->error.reset();
            }
        } else {
            st->clip_note = "last clip not saved: " + seconds.error();
            if (st->bar_visible)
                st->error = seconds.error();
            cue = st->settings.clipSound;
        }
    }
    if (seconds) {
        log_line("clip saved", "{}", path.string());
    } else {
        log_line("clip not saved", "{}", seconds.error());
    }
    if (cue)
        engine::play_cue(false);
    publish(app);
}

} // namespace

void start_clips(App& app) {
    app.jobs.start("clips-start", [&app] { clips_start_thread(app); });
}

void stop_clips(App& app) {
    std::optional<engine::CaptureSession> session;
    {
        auto st = app.state.lock();
        if (st->clips_session) {
            session.emplace(std::move(*st->clips_session));
            st->clips_session.reset();
        }
    }
    if (session)
        discard_session(std::move(*session));
}

void restart_clips(App& app) {
    ++app.state.lock()->clips_take; // a ring opening now was asked for with the old settings
    stop_clips(app);
    start_clips(app);
}

void save_clip(App& app) {
    fs::path folder;
    bool sound = false;
    {
        auto st = app.state.lock();
        st->settings.barMode = "clips";
        sound = st->settings.clipSound;
        if (st->phase != Phase::Idle || !st->clips_session || st->clipSaving) {
            if (sound)
                engine::play_cue(false);
            return;
        }
        folder = clips_dir(st->settings);
    }
    // The name is reserved on disk with the state lock released.
    const fs::path path = unique_file_name(folder, "Clip", "mp4");
    // The clip ends at the press, however late a busy ring takes the request.
    const engine::Instant asked = engine::clock_now();
    std::optional<engine::ClipWait> wait;
    bool asking = false;
    {
        auto st = app.state.lock();
        if (st->phase == Phase::Idle && st->clips_session && !st->clipSaving) {
            wait = st->clips_session->request_clip(path, asked);
            asking = true;
            st->clipSaving = true;
        }
    }
    if (!asking) {
        drop_reserved_file(path);
        if (sound)
            engine::play_cue(false);
        return;
    }
    if (wait && sound)
        engine::play_cue(true);
    publish(app);
    run_parked("clip-wait", [&app, wait = std::move(wait), path, asked, sound]() mutable {
        // A ring busy at the press is asked again once it is free, as long as it records.
        if (!wait) {
            const auto ring = [](AppState& st) {
                return st.phase == Phase::Idle && st.clips_session ? &*st.clips_session : nullptr;
            };
            (void)act_when_free(app, ring, [&](AppState& st) {
                wait = st.clips_session->request_clip(path, asked);
                return wait.has_value();
            });
            if (sound)
                engine::play_cue(wait.has_value());
        }
        if (!wait) {
            app.state.lock()->clipSaving = false;
            drop_reserved_file(path);
            publish(app);
            return;
        }
        clip_wait_thread(app, std::move(*wait), path);
    });
}

} // namespace vexlo::app
