// The speexdsp backend of NoiseSuppressor. RNNoise isn't packaged here; speex's preprocessor
// does the same job for steady noise.
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/audio/noise.hpp"

namespace vexlo::platform::audio {

namespace {

// The deepest cut the suppressor makes to noise, in dB (speex's default is -15, too little to
// quieten a fan under speech).
constexpr int noise_suppress_db = -30;

class SpeexSuppressor final : public NoiseSuppressor {
  public:
    SpeexSuppressor() : m_state(speex_preprocess_state_init(static_cast<int>(noise_frame_samples), 48'000)) {
        // Voice detection is off by default; setting it, even off, prints a warning to the log.
        int on = 1, off = 0, depth = noise_suppress_db;
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &depth);
    }
    ~SpeexSuppressor() override { speex_preprocess_state_destroy(m_state); }
    SpeexSuppressor(const SpeexSuppressor&) = delete;
    SpeexSuppressor& operator=(const SpeexSuppressor&) = delete;

    void process(std::span<float, noise_frame_samples> samples) override {
        std::array<spx_int16_t, noise_frame_samples> frame{};
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<spx_int16_t>(std::lround(std::clamp(samples[i], -32768.0f, 32767.0f)));
        speex_preprocess_run(m_state, frame.data());
        for (std::size_t i = 0; i < frame.size(); ++i)
            samples[i] = frame[i];
    }

  private:
    SpeexPreprocessState* m_state;
};

} // namespace

std::unique_ptr<NoiseSuppressor> make_noise_suppressor() {
    return std::make_unique<SpeexSuppressor>();
}

} // namespace vexlo::platform::audio
