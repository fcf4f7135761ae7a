#pragma once
// The insides of a capture session, for the engine's own threads and finishing: the shared
// state behind the session lock, the heartbeat shared with the "recorder-pump" thread, the
// capture objects, the pump's thread, and the session's inputs (sound captures, click watcher).
// Everything outside the engine goes through CaptureSession (capture_session.hpp).
//
// Lock rules: the application state lock may be held while a session lock is taken, never the
// reverse. A hung encoder holds its session lock forever, so the main thread takes a session
// lock only through lock_session with a limit, and whoever holds the state lock only if it is
// free at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "engine/audio_mix.hpp"
#include "engine/capture_session.hpp"
#include "engine/clicks.hpp"
#include "engine/clips.hpp"
#include "engine/clock.hpp"
#include "engine/encoder.hpp"
#include "engine/events.hpp"
#include "engine/frame_ring.hpp"
#include "engine/sources.hpp"

namespace vexlo::engine {

enum class SessionPhase : std::uint8_t { New = 0, Running = 1, Paused = 2, Stopped = 3 };
enum class SessionMode { Recording, Clips };

// One file of the clips ring.
struct ClipSegment {
    std::optional<MediaTime> end;
    std::filesystem::path path;
    MediaTime start = 0;
    bool finished = false;
};

// A clip asked for and not yet handed to a writer.
struct ClipRequest {
    ClipReplySender reply;
    std::filesystem::path path; // the clip file; written as its .part sibling, then renamed
    MediaTime at = 0;           // the clip ends here
};

// What a session in clips mode keeps besides its segments.
struct ClipsRing {
    std::filesystem::path folder; // this session's own segment folder
    MediaTime window = 0;
    MediaTime segment_length = segment_length_100ns;
    Instant number = 0;                 // the session's number, in its segment file names
    std::uint32_t counter = 0;          // segments made so far
    std::deque<std::uint8_t> sound;     // 16-bit stereo PCM at 48 kHz, the newest window + segment
    std::int64_t sound_first_frame = 0; // absolute frame number of the first frame kept
    std::size_t sound_capacity_frames = 0;
    // Set while a clip writer reads the segments; they are neither trimmed nor deleted then.
    std::shared_ptr<std::atomic<bool>> writer_busy = std::make_shared<std::atomic<bool>>(false);
    std::optional<ClipRequest> request;
};

// A picture submitted to the encoder whose duration isn't known yet.
struct PendingFrame {
    std::uint8_t slot = 0;
    MediaTime time = 0;
};

// Touched only under the session lock, but for the heartbeat.
struct SessionState {
    // The session is alive: beaten by the pump at each tick (before it takes the lock) and by
    // the encoder each time it takes a picture. First, so that it outlives the encoder's thread.
    std::shared_ptr<std::atomic<Instant>> heartbeat = std::make_shared<std::atomic<Instant>>(clock_now());

    SessionPhase phase = SessionPhase::New;
    SessionMode mode = SessionMode::Recording;
    Clock clock;
    // The clock as others may read it without the lock; never replaced, so it may be reached
    // without the lock too.
    std::shared_ptr<ClockFace> face = std::make_shared<ClockFace>();
    std::filesystem::path output_path;
    // Made by the first picture, which fixes the size; before the encoder, which may still be
    // converting one of its pictures when the session goes.
    std::optional<FrameRing> ring;
    std::optional<Encoder> encoder;        // opened once the first picture fixed the size
    std::optional<MediaTime> last_written; // the latest media time handed to the encoder
    std::deque<ClipSegment> segments;      // clips mode, oldest first
    std::optional<ClipsRing> clips;        // clips mode

    // Pictures.
    std::optional<std::uint8_t> last_frame; // the ring slot drawn last
    std::optional<PendingFrame> pending;
    std::optional<std::uint64_t> written_drawing; // the ring drawing handed to the encoder last
    Instant last_write = 0;                       // when a picture was last submitted
    Instant next_due = 0;                         // frame pacing
    MediaTime segment_base = 0;                   // subtracted from sample times (clips segments)

    // Click marks (recordings only). The latest captured picture without marks is in
    // `clean_slot` until marks are first painted over it; then in ring->clean.
    std::shared_ptr<ClickQueue> clicks;
    std::vector<Click> ripples; // in arrival order
    bool ripples_shown = false; // whether the last painting had ripples
    std::optional<std::uint8_t> clean_slot;

    // What to record: the target, and for areas and window regions the monitor's origin,
    // since their pictures are cut out of the monitor's.
    CaptureTarget target;
    bool crop = false;
    std::int32_t crop_x = 0, crop_y = 0;

    // From the options.
    EventSender events;
    std::optional<std::string> mic_device;
    Resolution resolution;
    FileSize file_size{};
    std::uint32_t fps = 0;
    SessionFlags flags;
    bool hardware = false; // encode on the graphics card's encoder
    std::uint32_t adapter_index = 0;

    // Sound.
    AudioMixer mixer;
    bool has_mic = false;
};

// A step of session control and the moment it was asked for (the press).
enum class Step { Begin, Pause, Resume, Restart, End };
struct AskedStep {
    Step step;
    Instant at = 0;
};

// Whether a paused thread's wait also ends when a step is asked for: the pump carries steps out.
enum class WakeFor { Resume, AnyStep };

struct SharedSession {
    std::timed_mutex lock;
    SessionState state;
    // state.phase == Paused, for the frame thread and the pump, which look without the lock.
    std::atomic<bool> paused{false};
    // Told when `paused` changes or a step is asked for; the pump and the frame thread of a
    // paused take wait on it.
    std::mutex rest_lock;
    std::condition_variable_any rest_changed;
    // Steps asked for and not carried out yet, oldest first. Whoever asks for a step never waits
    // for the session lock: the step is left here, and whoever takes the session next (the
    // asker itself when it is free, else the pump, the frame thread or finishing) carries it out
    // at its own moment before taking in anything more. `asked_lock` is held only to append or
    // take them.
    std::mutex asked_lock;
    std::vector<AskedStep> asked;
    std::atomic<bool> any_asked{false};
    // Set while the pump of a paused take sleeps until a step is asked for: its heartbeat then
    // stands still without the encoder hanging.
    std::atomic<bool> pump_resting{false};

    // Sets `paused` from the phase and lets the session's threads and sound inputs know.
    // Session lock held.
    void follow_phase();
    // Leaves `step` for the next holder of the session lock. Any thread, session lock not held.
    void ask(AskedStep step);
    // Carries out the steps asked for, in order, each at its moment. Session lock held.
    void follow_asks();
    // Waits until the take goes on (or, for `WakeFor::AnyStep`, a step is asked for), `stop` is
    // asked for or `limit` passes (none: no limit); at once unless paused.
    void wait_while_paused(const std::stop_token& stop, std::optional<std::chrono::milliseconds> limit,
                           WakeFor wake = WakeFor::Resume);
};

// The session lock within `limit`, or none when it stays busy (a hung encoder holds it).
std::optional<std::unique_lock<std::timed_mutex>> lock_session(SharedSession& session,
                                                               std::chrono::milliseconds limit);

// What closes the capture source: once closed, no more pictures arrive. Called once, any thread.
class CaptureObjects {
  public:
    virtual ~CaptureObjects() = default;
    virtual void close() = 0;
};

// The parts of a session that the pump and the sound mixer own and that finishing drives.
class SessionMedia {
  public:
    virtual ~SessionMedia() = default;
    // Writes the pending picture so that it lasts up to `end`. Session lock held.
    [[nodiscard]] virtual Result<void> extend_last_frame(SessionState& state, MediaTime end) = 0;
    // Processes the sound inputs once more and returns the sound mixed since the last call, up
    // to 48 kHz frame `end_frame`, as 16-bit stereo PCM. Session lock held.
    virtual std::vector<std::uint8_t> mix_audio_until(SessionState& state, std::int64_t end_frame) = 0;
    // Ends the click watcher and the sound captures, dropping what they collected and closing
    // the microphone. Never takes the session lock (a hung encoder may hold it). Called once.
    virtual void release_inputs() = 0;
};

// What a session is made of. start_capture_session puts one together; tests make their own.
struct SessionParts {
    std::optional<std::uint32_t> adapter; // only for a hardware encoder
    std::shared_ptr<SharedSession> shared = std::make_shared<SharedSession>();
    std::shared_ptr<std::atomic<Instant>> heartbeat = shared->state.heartbeat;
    std::unique_ptr<CaptureObjects> capture;
    std::jthread pump; // stopped through its stop token
    // Set by the pump as its last act.
    std::shared_ptr<std::atomic<bool>> pump_ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SessionMedia> media;
};

// A heartbeat older than this (strictly) means the encoder hangs: 6 s. A starved encoder that
// still takes pictures keeps beating it, however slowly the pump comes round.
inline constexpr std::int64_t heartbeat_limit = 60'000'000;
inline bool heartbeat_stale(Instant heartbeat, Instant now) {
    return now - heartbeat > heartbeat_limit;
}

// Only a graphics card's encoder is ever given up as hung: it runs in a driver that can stop
// answering. A software encoder runs in our own threads, and one whose heartbeat is old is
// starved by a busy machine, not stuck; it is waited for, and its file finished.
inline bool encoder_hung(const SessionParts& parts, Instant now) {
    return parts.adapter && !parts.shared->pump_resting.load() &&
           heartbeat_stale(parts.heartbeat->load(), now);
}

} // namespace vexlo::engine
