#pragma once
// The life cycle of one recording: idle → countdown → recording ⇄ paused → saving → idle.
// Every transition happens under the state lock; the capture session is opened and finished
// on threads of their own. Each take has a number, and a thread acts only while its take is
// still the current one, so a late result of a cancelled take never touches the next.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/app_types.hpp"
#include "base/result.hpp"
#include "engine/capture_session.hpp"

namespace vexlo::app {

// Idle: start a recording of the last source; countdown, recording, paused: stop (a stop in
// the countdown cancels); saving: nothing. Main thread or any thread without the state lock.
void toggle_recording(App& app);

// Starts a recording of `source_id` (else lastSource, else the primary screen). Returns at once.
void start_recording(App& app, const std::optional<std::string>& source_id);

// The end of the countdown ("begin").
void begin_recording(App& app);

// Recording or paused: deletes the take and counts down again, recording into the same file
// with the same capture ("restart").
void restart_recording(App& app);

// Recording or paused: hands the session to the save thread. Countdown: cancels.
void stop_recording(App& app);

// Countdown, recording or paused: drops the take and its file.
void cancel_recording(App& app);

// Pauses (true) or resumes (false) the running recording.
void set_paused(App& app, bool paused);

// Runs on a thread of its own for take `take`: keeps the frame, the bubble and the inlay on the
// recorded target while it moves, and puts them back in their resting places when the take ends.
void follow_take(App& app, std::uint64_t take);

// Logs what became of a take whose session was finished elsewhere (at quit): "recording saved"
// with its length and size, or why nothing was kept. A take that kept nothing loses the empty
// file reserved for it.
void log_take_end(const std::filesystem::path& path, const Result<engine::MediaTime>& kept);

// Whether the running recording's session captures a microphone; a session busy now counts as
// without one. Call with the state lock held (the session's lock is taken only if free).
bool session_has_mic(AppState& state);

// The microphone turned on during a recording: opens it on a thread of its own and adds it
// to the running session, once.
void start_mic_switch(App& app, std::optional<std::string> device);

} // namespace vexlo::app
