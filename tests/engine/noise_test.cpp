// Noise removal on speech: espeak-ng speaks a sentence, sox brings it to 48 kHz, the test mixes
// in steady noise and runs the microphone's noise removal as the pump does, packet by packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/audio_mix.hpp"

using namespace vexlo::engine;

namespace {

std::vector<float> spoken_sentence(const std::filesystem::path& dir) {
    const auto wav = dir / "speech.wav", raw = dir / "speech.f32";
    const std::string speak =
        "espeak-ng -v en -s 150 -w '" + wav.string() +
        "' 'Recording the screen with a clear voice is easy, even with a fan running nearby.'";
    const std::string convert = "sox '" + wav.string() + "' -r 48000 -c 1 -t f32 '" + raw.string() + "'";
    if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> out;
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        out.push_back(v);
    return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

} // namespace

TEST(NoiseRemoval, QuietensSteadyNoiseAndKeepsSpeech) {
    const auto dir = std::filesystem::temp_directory_path() / ("vexlo-noise-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto speech = spoken_sentence(dir);
    std::filesystem::remove_all(dir);
    ASSERT_GT(speech.size(), 48'000u) << "espeak-ng and sox make the speech";

    // Speech peaking at 0.5, after 2 s of noise alone and followed by 1.5 s of it.
    float peak = 0;
    for (float s : speech)
        peak = std::max(peak, std::fabs(s));
    for (float& s : speech)
        s *= 0.5f / peak;
    const std::size_t lead = 96'000, tail = 72'000;
    std::vector<float> clean(lead, 0.0f);
    clean.insert(clean.end(), speech.begin(), speech.end());
    clean.insert(clean.end(), tail, 0.0f);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f); // steady hiss about 30 dB under the speech's peak
    std::vector<float> noisy(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
        noisy[i] = clean[i] + noise(random);

    MicProcessing mic;
    mic.output.assign(480, 0.0f);
    mic.suppressor = vexlo::platform::audio::make_noise_suppressor();
    std::vector<float> cleaned; // mono, 480 samples late
    for (std::size_t at = 0; at + 480 <= noisy.size(); at += 480) {
        std::vector<float> packet;
        for (std::size_t i = at; i < at + 480; ++i) {
            packet.push_back(noisy[i]);
            packet.push_back(noisy[i]);
        }
        remove_noise(mic, packet);
        for (std::size_t i = 0; i < packet.size(); i += 2)
            cleaned.push_back(packet[i]);
    }
    cleaned.erase(cleaned.begin(), cleaned.begin() + 480);
    const std::size_t n = cleaned.size();

    // Steady noise: the last second of the tail, once the suppressor has settled.
    const std::size_t tail_from = n - 48'000;
    const double noise_cut = db(rms(noisy, tail_from, n) / rms(cleaned, tail_from, n));
    EXPECT_GE(noise_cut, 10.0) << "noise lowered by " << noise_cut << " dB";

    // Speech: the 10 ms blocks where the clean speech is well above the noise.
    double speech_in = 0, speech_out = 0;
    std::size_t blocks = 0;
    for (std::size_t at = lead; at + 480 <= lead + speech.size() && at + 480 <= n; at += 480) {
        const double level = rms(clean, at, at + 480);
        if (level < 0.06)
            continue;
        speech_in += level * level;
        const double out = rms(cleaned, at, at + 480);
        speech_out += out * out;
        ++blocks;
    }
    ASSERT_GT(blocks, 20u);
    const double speech_change = db(std::sqrt(speech_out / speech_in));
    EXPECT_LE(std::fabs(speech_change), 3.0) << "speech level changed by " << speech_change << " dB";
}
