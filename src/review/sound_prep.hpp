#pragma once
// Sound for speech recognition: the first sound stream of a recording decoded, mixed down to one
// channel and resampled to 16 kHz with a fixed 63-tap windowed-sinc filter, and the verdict
// whether there is enough of it to recognise. Any thread; the whole track is held in memory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vexlo::review {

inline constexpr std::string_view kNoSound = "This recording has no sound to transcribe.";

enum class SoundVerdict { Recognise, TooShortOrSilent };

struct PreparedSound {
    std::vector<float> samples; // 16,000 per second, one channel, -1 to 1
    SoundVerdict verdict = SoundVerdict::TooShortOrSilent;
};

using ResampleTaps = std::array<float, 63>;

// Appends the mean of every whole frame of `interleaved` (`channels` values each, 0 counting
// as 1) to `mono`; a partial frame at the end is dropped.
void downmix_to_mono(std::span<const float> interleaved, unsigned channels, std::vector<float>& mono);

// The low-pass filter (cut-off 7.2 kHz) for a track of `rate_hz` samples per second.
ResampleTaps resample_filter(std::uint32_t rate_hz);

// `mono` at `rate_hz` as samples at 16 kHz: a filter sum at each output position, interpolated
// between two neighbouring sums when the position falls between input samples.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate_hz,
                                   const ResampleTaps& taps);

// Under half a second, or every sample below 0.001 in magnitude: nothing to recognise.
SoundVerdict sound_verdict(std::span<const float> samples_16k);

// Decodes the recording's first sound stream and prepares it. Fails with kNoSound when the
// file can't be read, has no sound stream, or declares a sample rate outside 1 kHz to 768 kHz.
[[nodiscard]] Result<PreparedSound> prepare_sound(const std::filesystem::path& recording);

} // namespace vexlo::review
