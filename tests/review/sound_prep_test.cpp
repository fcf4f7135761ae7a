#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "review/sound_prep.hpp"

using namespace vexlo::review;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// The power of one frequency in 16 kHz samples (Goertzel).
double power_at(const std::vector<float>& samples, double hz) {
    const double coeff = 2 * std::cos(2 * M_PI * hz / 16000);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

} // namespace

TEST(SoundPrep, DownmixesWholeFrames) {
    std::vector<float> mono;
    downmix_to_mono(std::vector<float>{1, 3, -1, 0, 5}, 2, mono); // the lone 5 is a partial frame
    downmix_to_mono(std::vector<float>{0.5f}, 0, mono);           // no channels counts as one
    EXPECT_EQ(mono, (std::vector<float>{2, -0.5f, 0.5f}));
}

TEST(SoundPrep, Resamples) {
    // The filter passes a steady level through at about its own height.
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const auto taps = resample_filter(rate);
        const std::vector<float> ones(rate, 1.0f);
        const auto out = resample_to_16k(ones, rate, taps);
        EXPECT_EQ(out.size(), 16000u);
        EXPECT_NEAR(out[8000], 1.0, 0.01);
    }
    // 48 kHz: every third input sample, with no blending.
    const auto taps = resample_filter(48000);
    std::vector<float> impulse(301, 0.0f);
    impulse[150] = 1;
    const auto out = resample_to_16k(impulse, 48000, taps);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_FLOAT_EQ(out[50], taps[31]);
    EXPECT_FLOAT_EQ(out[51], taps[28]);
}

TEST(SoundPrep, Verdicts) {
    const struct {
        const char* name;
        std::vector<float> samples;
        SoundVerdict verdict;
    } cases[] = {
        {"under half a second", std::vector<float>(7999, 0.5f), SoundVerdict::TooShortOrSilent},
        {"silence", std::vector<float>(8000, 0.0009f), SoundVerdict::TooShortOrSilent},
        {"half a second of sound", std::vector<float>(8000, 0.001f), SoundVerdict::Recognise},
        {"empty", {}, SoundVerdict::TooShortOrSilent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sound_verdict(c.samples), c.verdict);
    }
    std::vector<float> quiet(8000, 0.0f);
    quiet[10] = NAN;
    EXPECT_EQ(sound_verdict(quiet), SoundVerdict::Recognise);
}

// A 1 kHz tone recorded at 44.1 kHz in stereo, and at 16 kHz in mono, comes out at 16 kHz with
// the tone still at 1 kHz and the length of the recording.
TEST(SoundPrep, PreparesARecording) {
    const auto dir = scratch("sound");
    for (auto [rate, channels] : {std::pair{44100, 2}, std::pair{16000, 1}}) {
        SCOPED_TRACE(rate);
        const auto file = dir / fmt::format("tone-{}.mp4", rate);
        make_recording(file, {.seconds = 3, .sample_rate = rate, .channels = channels});
        auto sound = prepare_sound(file);
        ASSERT_TRUE(sound) << sound.error();
        EXPECT_EQ(sound->verdict, SoundVerdict::Recognise);
        // Every decoded AAC frame (1024 samples, the encoder's priming included) at 16 kHz.
        const auto counted = probe(
            file, {"-count_packets", "-select_streams", "a", "-show_entries", "stream=nb_read_packets"});
        const double decoded = std::stod(counted["streams"][0]["nb_read_packets"].get<std::string>()) * 1024;
        EXPECT_NEAR(static_cast<double>(sound->samples.size()), std::floor(decoded * 16000 / rate), 1);
        const double tone = power_at(sound->samples, 1000);
        for (double other : {500.0, 900.0, 1100.0, 2000.0, 3000.0, 7000.0})
            EXPECT_GT(tone, 1000 * power_at(sound->samples, other)) << other;
    }
}

TEST(SoundPrep, FilesWithoutUsableSound) {
    const auto dir = scratch("no-sound");
    make_recording(dir / "silent-film.mp4", {.seconds = 1, .audio = false});
    write_bytes(dir / "broken.mp4", "not a recording");
    // A WAV file whose header claims 1 sample per second: resampling it to 16 kHz would ask for
    // 16,000 outputs per input sample.
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=1000:sample_rate=44100", "-t", "1", (dir / "slow.wav").string()}));
    std::string wav = read_bytes(dir / "slow.wav");
    ASSERT_GT(wav.size(), 44u);
    wav.replace(24, 4, std::string("\x01\x00\x00\x00", 4)); // sample rate
    wav.replace(28, 4, std::string("\x02\x00\x00\x00", 4)); // byte rate
    write_bytes(dir / "slow.mp4", wav);

    for (auto name : {"silent-film.mp4", "broken.mp4", "slow.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        auto sound = prepare_sound(dir / name);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(sound);
        EXPECT_EQ(sound.error(), "This recording has no sound to transcribe.");
        // Why, in the library's words, is kept in the log.
        const std::string line = "transcription: no sound read from " + (dir / name).string() + ": ";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_GT(log.size(), log.find(line) + line.size() + 1) << log;
    }
}
