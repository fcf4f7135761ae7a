#pragma once
// A sound input: one record stream, 48 kHz stereo 32-bit float, read by one thread.
//
//     auto input = open_input(InputKind::Microphone, std::nullopt); // the default microphone
//     while (...) {
//         auto packet = (*input)->next();  // all the server has sent so far, if anything
//         if (!packet) break;              // the device failed or went away
//         if (*packet) use(**packet);
//         sleep a while;                   // the sound gathers at the server meanwhile
//     }
//
// An input is created, read and destroyed on one thread; it owns its server connection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::audio {

inline constexpr std::uint32_t input_rate_hz = 48'000;
inline constexpr std::uint32_t input_channels = 2;

enum class InputKind {
    Microphone,  // a named source, or the default source resolved at opening; never a monitor
    SystemSound, // the monitor of the default sink at opening: what the speakers play
};

struct InputPacket {
    std::vector<float> samples; // interleaved left, right; -1..1
    // The instant of the first frame: CLOCK_MONOTONIC in 100-ns units (the engine's Instant).
    std::int64_t time_100ns = 0;
};

class AudioInput {
  public:
    virtual ~AudioInput() = default;
    // Everything the server has sent by now as one packet, or none when nothing has come; never
    // waits. A hole in the stream comes as zeros. Fails when the device fails or disappears.
    [[nodiscard]] virtual Result<std::optional<InputPacket>> next() = 0;
    // Resting, the stream is stopped at the server, which then sends nothing, and what was
    // read but not taken is let go; woken, it goes on with the sound of that moment, stamped
    // afresh from the server's measure. Blocks up to 3 s for the server's answer.
    [[nodiscard]] virtual Result<void> rest(bool resting) = 0;
};

// Opens and starts the stream; blocks up to 3 s. The device is a source name (as listed by
// list_microphones); for SystemSound it is ignored. A monitor source is refused as a microphone.
[[nodiscard]] Result<std::unique_ptr<AudioInput>> open_input(InputKind kind,
                                                             const std::optional<std::string>& device);

} // namespace vexlo::platform::audio
