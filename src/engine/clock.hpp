#pragma once
// Instants and media time. An instant is a signed count of 100-ns units of the monotonic clock,
// comparable across the threads of the process. A session's Clock maps instants onto the
// timeline of the file being written (media time), with every pause cut out.
//
// A Clock has no lock of its own: it lives in a session's state and is read and written only
// under that session's lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vexlo::engine {

using Instant = std::int64_t;   // 100-ns units since an arbitrary origin
using MediaTime = std::int64_t; // 100-ns units since the clock's start, pauses removed

inline constexpr std::int64_t units_per_second = 10'000'000;
inline constexpr std::int64_t audio_rate_hz = 48'000;

struct Clock {
    std::optional<Instant> start;                    // set when the session begins writing
    std::optional<Instant> paused_at;                // set while a pause is open
    std::vector<std::pair<Instant, Instant>> pauses; // closed pauses, oldest first
};

// The monotonic high-resolution clock in 100-ns units. Any thread, no lock, no allocation.
Instant clock_now();

// Media time elapsed at `now`: 0 before the start; frozen while paused.
MediaTime clock_elapsed(const Clock& clock, Instant now);

// The media time of instant `t`, or none before the start and inside a pause. Pause bounds are
// half-open: a pause's start has no media time, its end maps to where the pause was cut out.
std::optional<MediaTime> media_time(const Clock& clock, Instant t);

// The three steps that session control takes under the session lock (it also checks the phase).
void clock_start(Clock& clock, Instant now);  // start = now, no pauses
void clock_pause(Clock& clock, Instant now);  // opens a pause unless one is open or not started
void clock_resume(Clock& clock, Instant now); // closes the open pause, if any

// What a session's clock reads, for those who must not wait for the session's lock (the bar's
// time, asked while the capture thread holds that lock for a slow picture): session control
// shows it the clock each time it starts, pauses, goes on or starts over, under that lock.
class ClockFace {
  public:
    void show(const Clock& clock);
    // clock_elapsed() of the clock last shown.
    [[nodiscard]] MediaTime elapsed(Instant now) const;

  private:
    mutable std::mutex m_mutex;        // held only to copy the two numbers below
    std::optional<Instant> m_origin;   // the instant of media time 0, pauses cut out; none before the start
    std::optional<MediaTime> m_frozen; // the media time a pause stopped at, while paused
};

// The 48 kHz stereo frame at media time `t` (not negative), rounded down. Split in whole
// seconds and the rest so that the product cannot overflow.
inline std::int64_t audio_frame_at(MediaTime t) {
    return t / units_per_second * audio_rate_hz + t % units_per_second * audio_rate_hz / units_per_second;
}

} // namespace vexlo::engine
