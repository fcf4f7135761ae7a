#pragma once
// The two chimes for clips: rising when a clip request was handed to the clips ring, falling
// when a clip couldn't be saved. Callers play them only while the setting clipSound is on.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vexlo::engine {

// The WAV image of a cue: 0.45 s of mono 16-bit PCM at 48 kHz, two decaying notes, each
// given as (frequency in Hz, start in seconds).
std::vector<std::uint8_t> build_cue(std::array<std::pair<float, float>, 2> notes);

// Plays the rising (true) or falling (false) cue; returns at once. The cues are built on the
// first call. A new cue cuts off the one playing.
void play_cue(bool rising);

} // namespace vexlo::engine
