#pragma once
// Noise removal for one microphone: a suppressor of steady noise (fans, hum) for 48 kHz mono
// sound in frames of 480 samples. One instance per microphone source; one thread at a time
// (the recorder pump, under the session lock).
#include <cstddef>
#include <memory>
#include <span>

namespace vexlo::platform::audio {

inline constexpr std::size_t noise_frame_samples = 480;

class NoiseSuppressor {
  public:
    virtual ~NoiseSuppressor() = default;
    // Cleans one frame in place. Samples are in the 16-bit range (-32768..32767) as floats.
    virtual void process(std::span<float, noise_frame_samples> samples) = 0;
};

// The speexdsp preprocessor: denoise on; automatic gain, voice detection and dereverb off.
std::unique_ptr<NoiseSuppressor> make_noise_suppressor();

} // namespace vexlo::platform::audio
