/*
 * Pins down how a picture size, a height cap, a file size choice and a frame rate become an output
 * size, a bitrate, a codec choice and an estimate in megabytes a minute. Each row goes through
 * both encoder_config and estimate_mb_per_minute with the same inputs, so the two must stay in
 * step.
 */
#include <gtest/gtest.h>

#include "engine/encoder_config.hpp"

namespace vexlo::engine {
namespace {

TEST(BitrateModel, WorkedCases) {
    struct Case {
        const char* name;
        Size frame;
        // Empty means no cap, unlike a cap of 0, which shrinks the picture to 2x2.
        Resolution resolution;
        FileSize file_size;
        std::uint32_t fps;
        // Both sides come out even and at least 2: 1367x769 becomes 1366x768, and 1x1 becomes 2x2.
        Size output;
        // Scales with the output's area from 8'000'000 at 1920x1080, the ratio held between 0.25
        // and 4, then by 1.5 above 30 fps, and by 2 for Best or 0.5 for Smaller. For 2560x1440 at
        // 60 and Best, exact arithmetic gives about 42'666'667; the expected 42'666'664 carries
        // float rounding, so reordering the multiplications can change it.
        std::uint32_t bitrate;
        // Decided on the rounded output: 4097 wide becomes 4096 and stays H.264, while 4098 is
        // HEVC. A height past 2304 also gives HEVC.
        bool hevc;
        // More than the video alone: 8'000'000 bits a second make 60 MB a minute, and that row
        // expects 61.
        std::uint32_t mb_per_minute;
    } cases[] = {
        // clang-format off
        {"full hd", {1920, 1080}, {}, FileSize::Balanced, 30, {1920, 1080}, 8'000'000, false, 61},
        {"720p", {1280, 720}, {}, FileSize::Balanced, 30, {1280, 720}, 3'555'555, false, 28},
        {"small raised to a quarter", {640, 360}, {}, FileSize::Balanced, 30, {640, 360}, 2'000'000, false, 16},
        {"4k at 60 held to four", {3840, 2160}, {}, FileSize::Balanced, 60, {3840, 2160}, 48'000'000, false, 361},
        {"float order", {2560, 1440}, {}, FileSize::Best, 60, {2560, 1440}, 42'666'664, false, 321},
        {"smaller", {1920, 1080}, {}, FileSize::Smaller, 30, {1920, 1080}, 4'000'000, false, 31},
        {"fps 31 counts as high", {1920, 1080}, {}, FileSize::Balanced, 31, {1920, 1080}, 12'000'000, false, 91},
        {"cap scales down", {2560, 1600}, {1080}, FileSize::Balanced, 30, {1728, 1080}, 7'200'000, false, 55},
        {"cap at the height", {1920, 1080}, {1080}, FileSize::Balanced, 30, {1920, 1080}, 8'000'000, false, 61},
        {"cap never scales up", {1280, 720}, {1080}, FileSize::Balanced, 30, {1280, 720}, 3'555'555, false, 28},
        {"odd width", {1367, 769}, {}, FileSize::Balanced, 30, {1366, 768}, 4'047'407, false, 31},
        {"width of one", {1, 1}, {}, FileSize::Balanced, 30, {2, 2}, 2'000'000, false, 16},
        {"wide is hevc", {5120, 1440}, {}, FileSize::Balanced, 30, {5120, 1440}, 28'444'444, true, 214},
        {"4096 wide is h264", {4096, 2304}, {}, FileSize::Balanced, 30, {4096, 2304}, 32'000'000, false, 241},
        {"4097 rounds to 4096", {4097, 1000}, {}, FileSize::Balanced, 30, {4096, 1000}, 15'802'469, false, 119},
        {"4098 wide is hevc", {4098, 1000}, {}, FileSize::Balanced, 30, {4098, 1000}, 15'810'185, true, 120},
        {"2305 tall rounds to 2304", {1000, 2305}, {}, FileSize::Balanced, 30, {1000, 2304}, 8'888'889, false, 68},
        {"2306 tall is hevc", {1000, 2306}, {}, FileSize::Balanced, 30, {1000, 2306}, 8'896'605, true, 68},
        {"cap of zero", {1920, 1080}, {0}, FileSize::Balanced, 30, {2, 2}, 2'000'000, false, 16},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderConfig config = encoder_config(c.frame, c.resolution, c.file_size, c.fps, false, true);
        EXPECT_EQ(config.input_width, c.frame.width);
        EXPECT_EQ(config.input_height, c.frame.height);
        EXPECT_EQ((Size{config.output_width, config.output_height}), c.output);
        EXPECT_EQ(config.bitrate, c.bitrate);
        EXPECT_EQ(config.hevc, c.hevc);
        EXPECT_EQ(estimate_mb_per_minute(c.frame, c.resolution, c.file_size, c.fps), c.mb_per_minute);
    }
}

TEST(BitrateModel, NoMonitorGivesNoEstimate) {
    EXPECT_EQ(estimate_mb_per_minute(std::nullopt, {}, FileSize::Balanced, 30), 0u);
}

} // namespace
} // namespace vexlo::engine
