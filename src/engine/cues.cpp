/*
 * Synthesizes two short chimes as WAV images, cuts off their headers and hands the samples to the
 * audio output. The first play_cue builds both, and later calls share the same buffers. build_cue
 * and samples_of must agree on the 44-byte header and on kSamples.
 */
#include "engine/cues.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/audio/output_pulse.hpp"

namespace vexlo::engine {

namespace {

constexpr int kSamples = 21'600;

// Low byte first, as WAV requires: 48000 (0xBB80) goes out as 80 BB 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Copies exactly four characters without the terminator, which is why "fmt " carries a trailing
// space.
void put_text(std::vector<std::uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + 4);
}

struct Cues {
    std::shared_ptr<const std::vector<std::int16_t>> rising, falling;
};

std::shared_ptr<const std::vector<std::int16_t>> samples_of(const std::vector<std::uint8_t>& wav) {
    auto out = std::make_shared<std::vector<std::int16_t>>(kSamples);
    // Reads 43,200 bytes after the header, so the image must hold at least 43,244.
    std::memcpy(out->data(), wav.data() + 44, kSamples * sizeof(std::int16_t));
    return out;
}

} // namespace

std::vector<std::uint8_t> build_cue(std::array<std::pair<float, float>, 2> notes) {
    std::vector<std::uint8_t> out;
    out.reserve(44 + 2 * kSamples);
    put_text(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 43,200 - 8 = 43,236.
    put_u32(out, 36 + 2 * kSamples);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);     // PCM
    put_u16(out, 1);     // mono
    put_u32(out, 48000); // samples per second
    put_u32(out, 96000); // bytes per second
    put_u16(out, 2);     // block align
    put_u16(out, 16);    // bits per sample
    put_text(out, "data");
    put_u32(out, 2 * kSamples);
    const float two_pi = 6.2831855f;
    for (int i = 0; i < kSamples; ++i) {
        const float t = static_cast<float>(i) / 48000.0f;
        float a = 0;
        for (auto [f, s] : notes) {
            if (t < s)
                continue;
            const float d = t - s;
            // Each note rises linearly over 2.5 ms (120 samples) to avoid a click, then decays
            // exponentially under a quieter octave overtone. A second note is added to the fading
            // first.
            a += std::exp(-9.0f * d) * std::min(400.0f * d, 1.0f) *
                 (std::sin(two_pi * f * d) + 0.15f * std::sin(2.0f * two_pi * f * d));
        }
        // Clamped before the cast, because converting a float outside the 16-bit range is
        // undefined.
        const float v = std::clamp(a * 0.18f * 32767.0f, -32768.0f, 32767.0f);
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    return out;
}

void play_cue(bool rising) {
    static const Cues cues{samples_of(build_cue({{{659.3f, 0.0f}, {987.8f, 0.09f}}})),
                           samples_of(build_cue({{{392.0f, 0.0f}, {261.6f, 0.13f}}}))};
    platform::audio::play_samples(rising ? cues.rising : cues.falling);
}

} // namespace vexlo::engine
