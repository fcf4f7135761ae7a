#pragma once
// Short sounds played from memory through PulseAudio. A new sound cuts off the one playing.
#include <cstdint>
#include <memory>
#include <vector>

namespace vexlo::platform::audio {

// Plays mono 16-bit 48 kHz samples on the thread "cue-player", returning at once. A failure
// to reach the sound server is not reported: the sound just isn't heard. Any thread.
void play_samples(std::shared_ptr<const std::vector<std::int16_t>> samples);

} // namespace vexlo::platform::audio
