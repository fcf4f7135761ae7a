#include "engine/pump.hpp"

#include <algorithm>
#include <thread>

#include "base/log.hpp"
#include "engine/clips_ring.hpp"
#include "engine/encoder_config.hpp"
#include "engine/ripples.hpp"

namespace vexlo::engine {

void fail_capture(SessionState& state, const Result<void>& result) {
    if (result || state.phase == SessionPhase::Stopped)
        return;
    state.phase = SessionPhase::Stopped;
    drop_encoder_slot(state.encoder);
    state.events.send({SessionEventKind::Error, result.error()});
}

std::function<void()> encoder_beat(const SessionState& state) {
    return [beat = state.heartbeat] { beat->store(clock_now()); };
}

EncoderConfig session_encoder_config(const SessionState& state, bool audio) {
    const auto& first = state.ring->slots[0];
    auto config = encoder_config({first.width, first.height}, state.resolution, state.file_size, state.fps,
                                 state.hardware, audio);
    config.convert_behind = true;
    return config;
}

Result<void> ensure_encoder(SessionState& state) {
    if (state.mode != SessionMode::Recording || state.encoder || state.phase == SessionPhase::Stopped ||
        !state.ring)
        return {};
    Encoder encoder = VEXLO_TRY(open_encoder(state.output_path, session_encoder_config(state, true),
                                             state.adapter_index, encoder_beat(state)));
    state.encoder.emplace(std::move(encoder));
    return {};
}

std::uint8_t take_free_slot(SessionState& state) {
    // The encoder reads the slot of the drawing handed to it last until the next picture; an error
    // comes back at that call.
    const std::uint8_t slot = state.ring->next_slot;
    if (state.encoder && state.written_drawing && state.ring->drawing[slot] == *state.written_drawing)
        (void)settle_video(*state.encoder);
    return take_slot(*state.ring);
}

Result<void> extend_last_frame(SessionState& state, MediaTime t) {
    auto pending = std::exchange(state.pending, std::nullopt);
    if (!pending || !state.encoder || !state.ring)
        return {};
    MediaTime duration = pending->time < t ? t - pending->time : MediaTime{frame_interval(state.fps)};
    // A still screen hands the same drawing over again and again, and a nearly still one
    // changes a few rows: the encoder keeps its conversion and converts only the rows that
    // changed since the drawing it was handed last.
    const std::uint64_t drawing = state.ring->drawing[pending->slot];
    const ChangedRows changed = rows_between(*state.ring, state.written_drawing, drawing);
    state.written_drawing = drawing;
    const PixelView picture = state.ring->slots[pending->slot].view();
    const MediaTime at = pending->time - state.segment_base;
    return update_video_frame(*state.encoder, picture, changed, at, duration);
}

Result<void> submit_frame(SessionState& state, std::uint8_t slot, MediaTime t, Instant now) {
    if ((state.last_written && t <= *state.last_written) || !state.encoder)
        return {};
    auto written = extend_last_frame(state, t);
    state.pending = PendingFrame{slot, t};
    state.last_written = t;
    state.last_write = now;
    return written;
}

Result<void> submit_frame_now(SessionState& state, std::uint8_t slot, Instant now) {
    // A stopped clock (the take's end) takes no more pictures, not even one captured before it
    // stopped and handed over after: the last frame was written up to the end.
    if (state.clock.paused_at)
        return {};
    auto t = media_time(state.clock, now);
    if (!t)
        return {};
    // Frames closer than the frame rate fall on one tick for players and editors that go by it,
    // so no two are. Two pictures within half a frame's time (a repeat of a still screen, then a
    // capture) make one frame: the newer picture takes the place of the one not yet written. A
    // picture later than that but within a frame is one the pacing took a little late or early
    // on a busy machine: it is a frame of its own, written a frame after the one before. The
    // frame before a pause was written at the pause, so the first picture after it comes a frame
    // later.
    const MediaTime gap = (units_per_second + state.fps - 1) / std::max(state.fps, 1u);
    if (state.last_written && *t < *state.last_written + gap) {
        if (state.pending && *t < *state.last_written + gap / 2) {
            state.pending->slot = slot;
            state.last_write = now;
            return {};
        }
        // Nothing older than the written frame comes after it.
        return *t > *state.last_written ? submit_frame(state, slot, *state.last_written + gap, now)
                                        : Result<void>{};
    }
    return submit_frame(state, slot, *t, now);
}

void begin_capture(SessionState& state, Instant at) {
    if (state.phase != SessionPhase::New)
        return;
    clock_start(state.clock, at);
    state.face->show(state.clock);
    state.phase = SessionPhase::Running;
    auto result = ensure_encoder(state);
    if (result && state.last_frame)
        result = submit_frame(state, *state.last_frame, 0, *state.clock.start);
    fail_capture(state, result);
}

void restart_capture(SessionState& state) {
    drop_encoder_slot(state.encoder);
    std::error_code ec;
    std::filesystem::remove(state.output_path, ec);
    state.phase = SessionPhase::New;
    state.clock = Clock{};
    state.face->show(state.clock);
    state.last_written.reset();
    state.pending.reset();
    state.written_drawing.reset();
    state.last_write = 0;
    state.ripples.clear();
    reset_audio(state.mixer);
}

void pause_capture(SessionState& state, Instant at) {
    if (state.phase != SessionPhase::Running)
        return;
    // Written now: while paused the ring keeps turning, and the pending slot would be drawn over.
    // The pause ends the picture before it as Stop does.
    Result<void> result;
    if (auto t = media_time(state.clock, at))
        result = end_last_frame(state, *t);
    clock_pause(state.clock, at);
    state.face->show(state.clock);
    state.phase = SessionPhase::Paused;
    fail_capture(state, result);
}

Result<void> end_last_frame(SessionState& state, MediaTime end) {
    // A picture taken a little late is stamped a frame after the one before, which may be after
    // the end: the frame before already lasts past the end, so it is the take's last. (A take
    // ended at its very start keeps its one picture for a frame.)
    if (state.pending && end > 0 && state.pending->time >= end)
        state.pending.reset();
    return extend_last_frame(state, end);
}

void end_capture(SessionState& state, Instant at) {
    if (state.phase != SessionPhase::Running || state.clock.paused_at)
        return;
    Result<void> result;
    if (auto t = media_time(state.clock, at))
        result = end_last_frame(state, *t);
    clock_pause(state.clock, at);
    state.face->show(state.clock);
    fail_capture(state, result);
}

void resume_capture(SessionState& state, Instant at) {
    if (state.phase != SessionPhase::Paused)
        return;
    clock_resume(state.clock, at);
    state.face->show(state.clock);
    state.phase = SessionPhase::Running;
}

void pump_pass(SessionState& state, Instant now) {
    if (state.phase == SessionPhase::Stopped)
        return;
    // The recording goes on without sound that went away; its owner tells the user.
    if (auto ended = process_audio(state.mixer, state.clock))
        state.events.send(
            {ended->what == SoundLoss::Microphone ? SessionEventKind::MicLost : SessionEventKind::SoundLost,
             std::move(ended->why)});
    if (state.phase == SessionPhase::Paused)
        return;
    auto result = ensure_encoder(state);
    if (result && state.phase == SessionPhase::Running) {
        if (auto mt = media_time(state.clock, now)) {
            drain_clicks(state);
            if (ripples_need_redraw(state, now)) {
                // Ripples keep moving on a still screen: a fresh painting in the next slot.
                std::uint8_t slot = take_free_slot(state);
                draw_ripples(state, slot, now, false);
                result = submit_frame_now(state, slot, now);
            } else if (state.last_frame && now - state.last_write > still_repeat_100ns) {
                result = submit_frame_now(state, *state.last_frame, now);
            }
            if (result && *mt > audio_delay_100ns) {
                auto pcm = mix_audio(state.mixer,
                                     static_cast<std::uint64_t>(audio_frame_at(*mt - audio_delay_100ns)));
                // The clips ring keeps its sound in memory; segments have none.
                if (state.clips)
                    keep_sound(*state.clips, pcm);
                else if (state.encoder)
                    result = write_audio(*state.encoder, std::move(pcm));
            }
            if (result)
                serve_clip_request(state);
        }
    }
    fail_capture(state, result);
}

void pump_once(SharedSession& shared, Instant now) {
    std::unique_lock hold(shared.lock);
    shared.follow_asks();
    pump_pass(shared.state, now);
    rotate_segments(shared, hold, now);
}

void pump_thread_main(const std::stop_token& stop, const std::shared_ptr<std::atomic<Instant>>& heartbeat,
                      std::shared_ptr<SharedSession> shared, const std::shared_ptr<std::atomic<bool>>& ended,
                      std::chrono::milliseconds tick) {
    while (!stop.stop_requested()) {
        // Beaten before the lock, so a lock held by a hung encoder leaves it stale.
        heartbeat->store(clock_now());
        shared->pump_resting.store(false);
        pump_once(*shared, clock_now());
        // A paused take writes nothing, and its sound inputs rest and read nothing: the pump
        // sleeps until a step (Resume, Stop) is asked for or the session ends, and its heartbeat
        // meanwhile stands for no hang.
        if (shared->paused.load()) {
            shared->pump_resting.store(true);
            shared->wait_while_paused(stop, std::nullopt, WakeFor::AnyStep);
        } else {
            std::this_thread::sleep_for(tick);
        }
    }
    // Its last beat, as at every pass: finishing goes by the beat from here on.
    heartbeat->store(clock_now());
    shared->pump_resting.store(false);
    shared.reset();
    ended->store(true);
}

namespace {

class RecorderMedia final : public SessionMedia {
  public:
    RecorderMedia(std::weak_ptr<SharedSession> shared, std::unique_ptr<ClickWatch> clicks)
        : m_shared(std::move(shared)), m_clicks(std::move(clicks)) {}

    Result<void> extend_last_frame(SessionState& state, MediaTime end) override {
        return end_last_frame(state, end);
    }

    std::vector<std::uint8_t> mix_audio_until(SessionState& state, std::int64_t end_frame) override {
        // The capture threads read in gulps: what they haven't read yet is the take's last sound.
        for (auto& source : state.mixer.sources)
            source.capture.catch_up(std::chrono::milliseconds(200));
        process_audio(state.mixer, state.clock);
        return mix_audio(state.mixer, static_cast<std::uint64_t>(std::max<std::int64_t>(end_frame, 0)));
    }

    // The captures live in the state; a lock held by a hung encoder leaves them to end with it.
    void release_inputs() override {
        m_clicks.reset();
        auto shared = m_shared.lock();
        if (!shared)
            return;
        std::vector<AudioSource> sources;
        if (auto hold = lock_session(*shared, std::chrono::milliseconds(0))) {
            sources = std::move(shared->state.mixer.sources);
            shared->state.mixer.sources.clear();
        }
        // Dropped here, outside the lock: each capture joins its thread.
    }

  private:
    std::weak_ptr<SharedSession> m_shared;
    std::unique_ptr<ClickWatch> m_clicks; // none when presses can't be watched
};

} // namespace

std::shared_ptr<SessionMedia> recorder_media(const std::shared_ptr<SharedSession>& shared,
                                             std::unique_ptr<ClickWatch> clicks) {
    return std::make_shared<RecorderMedia>(shared, std::move(clicks));
}

} // namespace vexlo::engine
