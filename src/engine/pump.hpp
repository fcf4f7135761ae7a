#pragma once
// The "recorder-pump" thread and the submission of pictures to the encoder. Every picture is
// submitted as pending with its media time and written when the next one comes (its duration
// is then known), at a pause, or when the session finishes; so the video track has no gaps
// and no overlaps. Every frame_beat the pump beats the heartbeat, opens the encoder once the
// first picture fixed the size, repeats a still picture every 0.25 s, and writes the sound mixed
// up to 0.2 s behind the present; while the take is paused it sleeps until a step is asked for.
//
// Functions taking a SessionState run with the session lock held.
#include <atomic>
#include <memory>
#include <stop_token>

#include "engine/frame_ring.hpp"
#include "engine/session.hpp"

namespace vexlo::engine {

inline constexpr std::int64_t still_repeat_100ns = 2'500'000; // 0.25 s
inline constexpr std::int64_t audio_delay_100ns = 2'000'000;  // 0.2 s

// Session control's steps, each at the moment it was asked for (see SharedSession::ask).

// Starts the clock at `at` and writing (phase new → running), submitting the current picture at 0.
void begin_capture(SessionState& state, Instant at);

// Pause and resume at `at`, for recording control. A pause first writes the pending picture up
// to the pause, so no picture taken while paused can take its place.
void pause_capture(SessionState& state, Instant at);

// "Start over": drops the encoder and deletes the file, and puts the session back to before
// begin_capture — clock not started, nothing written, sound buffers empty. The capture keeps
// running, and the next begin_capture writes a fresh take into the same file.
void restart_capture(SessionState& state);
void resume_capture(SessionState& state, Instant at);

// Stop: the take ends at instant `at`, however late it is finished. The clock stops there and
// the pending picture is written up to it, but the sound inputs keep being read, so sound
// captured before `at` and read later still reaches the file; nothing from after it does. A
// paused take already ended at its pause.
void end_capture(SessionState& state, Instant at);

// What an encoder of the session calls when it has taken a picture: it beats the heartbeat.
std::function<void()> encoder_beat(const SessionState& state);

// What the session's files are encoded with, for pictures of the ring's size. A picture handed
// to the encoder is converted while the next one is captured: its slot is kept until then.
EncoderConfig session_encoder_config(const SessionState& state, bool audio);

// Recording mode: opens the encoder once the size is known (also before begin).
[[nodiscard]] Result<void> ensure_encoder(SessionState& state);

// The ring slot to draw the next picture into; one the encoder may still be converting from is
// waited for first.
std::uint8_t take_free_slot(SessionState& state);

// The picture in `slot` from media time `t`, submitted at instant `now` (the still-screen
// repeat counts from there).
[[nodiscard]] Result<void> submit_frame(SessionState& state, std::uint8_t slot, MediaTime t, Instant now);
// At the media time of instant `now`; nothing when it has none (before begin, paused).
[[nodiscard]] Result<void> submit_frame_now(SessionState& state, std::uint8_t slot, Instant now);
// Writes the pending picture so that it lasts up to `t` (one frame when `t` isn't later).
[[nodiscard]] Result<void> extend_last_frame(SessionState& state, MediaTime t);
// The same at the take's end `end`, where a pending picture from `end` on is dropped instead.
[[nodiscard]] Result<void> end_last_frame(SessionState& state, MediaTime end);

// Ends the session on an error: phase stopped, encoder finished, the owner told. Later errors
// of a stopped session are dropped.
void fail_capture(SessionState& state, const Result<void>& result);

// One pass of the pump at `now`.
void pump_pass(SessionState& state, Instant now);

// One tick at `now`: takes the session lock, runs a pass, and in clips mode cuts and trims the
// segments (letting the lock go while a segment file is opened or finished).
void pump_once(SharedSession& shared, Instant now);

// Runs on "recorder-pump".
// The pump's loop until a stop is asked for, a pass each `tick`; sets `ended` last.
void pump_thread_main(const std::stop_token& stop, const std::shared_ptr<std::atomic<Instant>>& heartbeat,
                      std::shared_ptr<SharedSession> shared, const std::shared_ptr<std::atomic<bool>>& ended,
                      std::chrono::milliseconds tick);

// What finishing uses of a running session: the ring for the last picture, the mixer for the
// last sound, and the inputs to close (the sound captures and the click watcher, if any).
std::shared_ptr<SessionMedia> recorder_media(const std::shared_ptr<SharedSession>& shared,
                                             std::unique_ptr<ClickWatch> clicks = nullptr);

} // namespace vexlo::engine
