#pragma once
// A capture session: the capture of a monitor or window with its sound, the "capture-frames"
// thread that takes pictures in as the screen changes and the "recorder-pump" thread that writes
// them. Nothing is written before begin. The session keeps its lock to itself; an encoder that
// hangs holds that lock for good. So the steps of control (begin, pause, resume, restart, stop)
// never wait for it: each takes effect at the moment it was asked for, whenever the session
// comes free; the other methods that need the lock wait a limited time and say when the session
// was busy.
//
//     auto [sender, receiver] = event_channel();
//     CaptureOptions options{.events = sender, .output_path = path, ...};
//     auto session = start_capture_session(*resolve_source(id), std::move(options));
//     if (!session) return fail(session.error());   // one sentence for the user
//     session->begin(clock_now());                   // the take starts now, busy or not
//     ...
//     auto kept = std::move(*session).finish(Keep::File);
//
// Lock order: the application's state lock may be held while a method takes the session lock
// (only if it is free, or with a limit), never the reverse: the session never calls back into
// the application. A session that was finished, abandoned or moved from is empty: only
// destroying it is left.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engine/audio_capture.hpp"
#include "engine/audio_mix.hpp"
#include "engine/clips.hpp"
#include "engine/clock.hpp"
#include "engine/encoder_config.hpp"
#include "engine/events.hpp"
#include "engine/gpu.hpp"
#include "engine/sources.hpp"

namespace vexlo::engine {

// The settings a running session reads without a lock; they change while it records.
struct SessionFlags {
    LiveFlag system_audio, mic, mic_auto_level, mic_noise_removal, click_effect, click_sound,
        cursor_highlight;
};

struct CaptureOptions {
    EventSender events;
    std::filesystem::path output_path;
    std::optional<std::string> mic_device; // none: the default microphone
    SessionFlags flags;                    // live; a missing flag reads as off
    // The recording settings as the settings table reads them; the caller sets each.
    Resolution resolution;
    FileSize file_size{};
    std::uint32_t fps = 0;
    // Clips mode: no output file; segments and the sound ring instead (clips.hpp).
    std::optional<ClipsOptions> clips;
};

// Whether a call that needs the session lock got it within its limit.
enum class Attempt { Done, Busy };

enum class Keep { File, Nothing };

struct SessionParts;
struct SharedSession;

// Lets a caller that found a session busy wait for it without holding the lock the session is
// kept under (the application's state lock). It outlives the session if need be.
class SessionWaiter {
  public:
    // Whether the session came free within `limit`. Takes the session lock and lets it go at
    // once; hold no lock of the application while waiting. Any thread.
    bool wait_until_free(std::chrono::milliseconds limit) const;

  private:
    friend class CaptureSession;
    explicit SessionWaiter(std::shared_ptr<SharedSession> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<SharedSession> m_shared;
};

// Each method says how it treats the session lock. Those called with the application's state
// lock held take it only if it is free at once, since the main loop waits for the state lock:
// the steps of control are then left for the session's next taker; the other methods answer
// that the session was busy, and a caller that must get through waits for the session with no
// lock held (waiter) and asks again.
class CaptureSession {
  public:
    // How long a caller waits for a busy session at a time, with no lock held.
    static constexpr auto control_limit = std::chrono::milliseconds(500);

    // Made by start_capture_session; tests put sessions together from parts of their own.
    explicit CaptureSession(SessionParts parts);
    CaptureSession(CaptureSession&&) noexcept;
    CaptureSession& operator=(CaptureSession&&) = delete;
    // Dropping a session that wasn't finished releases it without waiting: the stop is asked
    // for, the capture closed, the inputs ended, and the pump joined once it has returned.
    // Never waits for the session lock.
    ~CaptureSession();

    // The steps of control. Each takes effect at its moment `at` (the press), before the session
    // takes in anything from after it, even when the session is busy now (the pump opening the
    // encoder, a slow picture): it is carried out by whoever takes the session next (the pump,
    // the frame thread or finish), in the order asked. Never waits for the session lock. Any
    // thread.
    //
    // Starts the clock and writing (countdown → running), from the picture on screen.
    void begin(Instant at);
    // A pause first writes the pending picture up to the pause, so nothing taken while paused
    // can take its place.
    void pause(Instant at);
    void resume(Instant at);
    // "Start over": drops the encoder and deletes the file, and goes back to before begin
    // (clock not started, nothing written, sound buffers empty). The capture keeps running, and
    // the next begin writes a fresh take into the same file.
    void restart();
    // Stop's moment: the take ends at `at` however late finish comes (see end_capture in
    // pump.hpp).
    void end_at(Instant at);
    // Something to wait on for the session to come free. No lock. Any thread.
    [[nodiscard]] SessionWaiter waiter() const;

    // Recorded time without the pauses, in media time units (100 ns). No lock: read from the
    // clock's face. Any thread.
    [[nodiscard]] MediaTime elapsed() const;

    // Whether the session records a microphone; none when it was busy. Session lock: only if
    // free. Any thread.
    [[nodiscard]] std::optional<bool> has_mic() const;
    // Adds the capture in `mic` as the session's microphone, heard while the mic flag is on.
    // Busy: the capture stays in `mic`. Done: taken, or left in `mic` when the session already
    // has one. Drop a capture left with no lock held, since dropping it waits for its thread.
    // Session lock: only if free. Any thread.
    [[nodiscard]] Attempt add_mic(std::optional<AudioCapture>& mic);

    // Clips mode: asks for a clip up to the media time of `now`, written to `path`. None when the
    // session was busy. Session lock: only if free. Any thread.
    [[nodiscard]] std::optional<ClipWait> request_clip(std::filesystem::path path, Instant now);

    // The pump's last beat. No lock, so a hung encoder can be seen. Any thread.
    [[nodiscard]] Instant heartbeat() const;
    // Whether a graphics card's encoder hangs: its heartbeat is older than 6 s at `now`. A
    // software encoder never counts as hung. No lock. Any thread.
    [[nodiscard]] bool hung(Instant now) const;

    // The file a recording writes; set at the start and never changed. No lock. Any thread.
    [[nodiscard]] const std::filesystem::path& output_path() const;

    // Stops the session, waits for its pump (giving up on a graphics card's encoder whose
    // heartbeat is older than 6 s; a software encoder is always waited for), and
    // with Keep::File writes the last picture and the remaining sound and completes the MP4.
    // Returns the media duration kept (0 when nothing was), or the error. With Keep::Nothing the
    // output file (recording) or every segment file (clips) is deleted. The session is empty
    // afterwards. Session lock: up to 6 s past the last beat of a card's encoder. Worker thread,
    // with no lock of the application held.
    [[nodiscard]] Result<MediaTime> finish(Keep keep, const AdapterLister& adapters = list_adapters) &&;

    // Gives up a session whose encoder hangs, without waiting: marks a hardware adapter failed
    // for this run and "bad|" in gpu-tests.txt, stops the pump, closes the capture and ends the
    // inputs. The pump's thread is joined if it ever returns. The session is empty afterwards.
    // Never waits for the session lock. Any thread, with no lock of the application held.
    void abandon(const AdapterLister& adapters = list_adapters) &&;

  private:
    void drop();

    std::unique_ptr<SessionParts> m_parts; // none once finished, abandoned or moved from
    std::filesystem::path m_output_path;
};

// Opens a session on a resolved target. Blocks while the sound captures and threads start; call
// it off the main thread with no lock held.
[[nodiscard]] Result<CaptureSession> start_capture_session(CaptureTarget target, CaptureOptions options);

inline constexpr const char* screen_gone_error = "That screen is no longer connected";
inline constexpr const char* area_off_screen_error = "That area isn't on any screen.";
inline constexpr const char* encoder_hung_error = "the graphics card's encoder stopped responding";

} // namespace vexlo::engine
