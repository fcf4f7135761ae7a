/*
 * Checks the sound cues twice: as a WAV image built in memory, and as sound recorded back from the
 * default sink's monitor while a cue plays. Both tests turn 16-bit samples into floats and measure
 * single frequencies in them, comparing a note's strength with that of a pitch that should be weak
 * there. The second test needs a running sound server and the parec and pactl tools.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "engine/cues.hpp"

using namespace vexlo::engine;

namespace {

// Sample i sits at byte 44 + 2 * i, past the header, so sample 4320 is at byte 8684. `to` must not
// pass the end of the data.
std::vector<float> samples(const std::vector<std::uint8_t>& wav, size_t from, size_t to) {
    std::vector<float> out;
    for (size_t i = from; i < to; ++i) {
        std::int16_t s;
        std::memcpy(&s, wav.data() + 44 + 2 * i, 2);
        out.push_back(s);
    }
    return out;
}

// Goertzel's filter: the magnitude at one frequency without a full transform. It isn't divided by
// the length, so compare results only over the same samples.
double goertzel(const std::vector<float>& mono, double hz, double rate = 48000) {
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    for (float x : mono) {
        double s = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can take a power near zero just below it, and the root would then be NaN.
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2));
}

// Lowest byte first: c0 a8 00 00 reads as 43'200.
std::uint32_t u32(const std::vector<std::uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

} // namespace

TEST(Cues, WaveImageAndNotes) {
    auto wav = build_cue({{{659.3f, 0.0f}, {987.8f, 0.09f}}});
    // 0.45 s at 48'000 samples a second is 21'600 samples, or 43'200 bytes, plus 44 of header.
    ASSERT_EQ(wav.size(), 43'244u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32(wav, 4), 43'236u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(wav, 24), 48'000u);
    EXPECT_EQ(u32(wav, 28), 96'000u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32(wav, 40), 43'200u);

    auto head = samples(wav, 0, 4320); // before 0.09 s: the first note alone
    EXPECT_EQ(head[0], 0.0f) << "a note is silent at its own start";
    EXPECT_GT(goertzel(head, 659.3), 20 * goertzel(head, 987.8));
    // The second note starts at sample 0.09 * 48'000 = 4320, so this stretch lies wholly after it.
    auto tail = samples(wav, 4400, 12000);
    EXPECT_GT(goertzel(tail, 987.8), goertzel(tail, 500.0) * 5);

    auto falling = build_cue({{{392.0f, 0.0f}, {261.6f, 0.13f}}});
    auto all = samples(falling, 0, 21'600);
    for (float s : all)
        ASSERT_TRUE(s >= -32768 && s <= 32767);
}

// The cue comes out of the speakers: recorded from the sink's monitor, its notes are there.
TEST(Cues, PlayedThroughTheSoundServer) {
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr) << "run through scripts/test, which starts PulseAudio";
    auto path = std::filesystem::temp_directory_path() / ("vexlo-cue-" + std::to_string(::getpid()) + ".raw");
    auto pid_file = path;
    pid_file += ".pid";
    // The recorder runs in the background and its process id is saved, so the call returns while
    // recording goes on.
    std::string command = "parec --device=\"$(pactl get-default-sink).monitor\" "
                          "--latency-msec=10 --format=s16le --rate=48000 --channels=1 --raw > '" +
                          path.string() + "' & echo $! > '" + pid_file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Played once the monitor is being read, and read until both notes have come round.
    auto read_all = [&] {
        std::vector<float> got;
        // A file not created yet reads as empty, which the first wait below takes as not recording
        // yet.
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            std::int16_t s;
            while (std::fread(&s, 2, 1, f) == 1)
                got.push_back(s);
            std::fclose(f);
        }
        return got;
    };
    auto heard = [](const std::vector<float>& got) {
        return goertzel(got, 392.0) > 10 * goertzel(got, 1500.0) &&
               goertzel(got, 261.6) > 10 * goertzel(got, 1500.0);
    };
    // One deadline covers both waits; when it passes, the test goes on to the checks.
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_all().empty() && std::chrono::steady_clock::now() < hang)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    play_cue(false);
    std::vector<float> got;
    while (!heard(got = read_all()) && std::chrono::steady_clock::now() < hang)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(std::system(("kill $(cat '" + pid_file.string() + "')").c_str()), 0);
    std::filesystem::remove(pid_file);
    std::filesystem::remove(path);
    // Checked after the clean-up, so a failure here leaves no files behind. 9'600 samples are 0.2
    // s.
    ASSERT_GT(got.size(), 9'600u); // the monitor runs while something plays
    EXPECT_GT(goertzel(got, 392.0), 10 * goertzel(got, 1500.0));
    EXPECT_GT(goertzel(got, 261.6), 10 * goertzel(got, 1500.0));
}
