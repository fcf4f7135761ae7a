#pragma once
// Test helpers for the sound tests: a private sound server, a player that knows when its
// sound reached the speakers, and measures of captured sound.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vexlo::test {

// A PulseAudio daemon of this test alone, with the given modules (module name and arguments),
// reached through PULSE_SERVER, which the constructor sets for the whole process.
class PrivatePulse {
  public:
    explicit PrivatePulse(const std::vector<std::string>& modules);
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;
    bool ready() const { return m_ready; }

  private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// When a sound's first frame was played and when the sink took it (CLOCK_MONOTONIC, 100-ns units);
// -1 when the server couldn't be reached. A sink takes its sound ahead of playing it, and that
// is when the sink's monitor has it: a source made from a monitor (a remap of it) can tell no
// more than that.
struct Played {
    std::int64_t heard = -1;
    std::int64_t taken = -1;
};

// Plays interleaved 48 kHz stereo floats into sink `sink` (the default one when empty), from the
// server's timing report while it played. Blocks while playing.
Played play_timed(const std::string& sink, const std::vector<float>& stereo);
// Waits up to `limit` until every sink of the server renders no further ahead than its streams
// ask for: a null sink that idled has rendered up to 2 s ahead, and once streams ask for a short
// latency it (and its monitor) goes quiet until that time has passed. Whether they caught up.
bool wait_for_sinks_to_catch_up(std::chrono::milliseconds limit);

// When its first frame was played.
std::int64_t play(const std::string& sink, const std::vector<float>& stereo);

// The frequency of the left channel in Hz, from its rising zero crossings: the middle reading of
// its tenths of a second, so that a block the server dropped or repeated doesn't move it.
double frequency_hz(const std::vector<float>& stereo);

// A burst of white noise of `frames` frames (both channels equal) from a fixed seed.
std::vector<float> noise_burst(std::uint32_t seed, std::size_t frames, float amplitude);

// The lag in frames, within [from, to], at which `pattern` (stereo) best matches `signal`
// (stereo), by cross-correlation of the left channels.
std::int64_t best_lag(const std::vector<float>& signal, const std::vector<float>& pattern, std::int64_t from,
                      std::int64_t to);

} // namespace vexlo::test
