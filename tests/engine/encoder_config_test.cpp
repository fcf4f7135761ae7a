#include <gtest/gtest.h>

#include "engine/encoder_config.hpp"

namespace vexlo::engine {
namespace {

TEST(BitrateModel, WorkedCases) {
    struct Case {
        const char* name;
        PictureSize picture;
        const char* resolution;
        const char* file_size;
        std::uint32_t fps;
        PictureSize output;
        std::uint32_t bitrate;
        bool hevc;
        std::uint32_t mb_per_minute;
    } cases[] = {
        // clang-format off
        {"full hd", {1920, 1080}, "original", "balanced", 30, {1920, 1080}, 8'000'000, false, 61},
        {"720p", {1280, 720}, "original", "balanced", 30, {1280, 720}, 3'555'555, false, 28},
        {"small raised to a quarter", {640, 360}, "original", "balanced", 30, {640, 360}, 2'000'000, false, 16},
        {"4k at 60 held to four", {3840, 2160}, "original", "balanced", 60, {3840, 2160}, 48'000'000, false, 361},
        {"float order", {2560, 1440}, "original", "best", 60, {2560, 1440}, 42'666'664, false, 321},
        {"smaller", {1920, 1080}, "original", "smaller", 30, {1920, 1080}, 4'000'000, false, 31},
        {"unknown size setting", {1920, 1080}, "original", "huge", 30, {1920, 1080}, 8'000'000, false, 61},
        {"fps 31 counts as high", {1920, 1080}, "original", "balanced", 31, {1920, 1080}, 12'000'000, false, 91},
        {"cap scales down", {2560, 1600}, "1080", "balanced", 30, {1728, 1080}, 7'200'000, false, 55},
        {"cap at the height", {1920, 1080}, "1080", "balanced", 30, {1920, 1080}, 8'000'000, false, 61},
        {"cap never scales up", {1280, 720}, "1080", "balanced", 30, {1280, 720}, 3'555'555, false, 28},
        {"odd width", {1367, 769}, "original", "balanced", 30, {1366, 768}, 4'047'407, false, 31},
        {"width of one", {1, 1}, "original", "balanced", 30, {2, 2}, 2'000'000, false, 16},
        {"wide is hevc", {5120, 1440}, "original", "balanced", 30, {5120, 1440}, 28'444'444, true, 214},
        {"4096 wide is h264", {4096, 2304}, "original", "balanced", 30, {4096, 2304}, 32'000'000, false, 241},
        {"4097 rounds to 4096", {4097, 1000}, "original", "balanced", 30, {4096, 1000}, 15'802'469, false, 119},
        {"4098 wide is hevc", {4098, 1000}, "original", "balanced", 30, {4098, 1000}, 15'810'185, true, 120},
        {"2305 tall rounds to 2304", {1000, 2305}, "original", "balanced", 30, {1000, 2304}, 8'888'889, false, 68},
        {"2306 tall is hevc", {1000, 2306}, "original", "balanced", 30, {1000, 2306}, 8'896'605, true, 68},
        {"cap of zero", {1920, 1080}, "0", "balanced", 30, {2, 2}, 2'000'000, false, 16},
        {"cap with junk", {1920, 1080}, "1080p", "balanced", 30, {1920, 1080}, 8'000'000, false, 61},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderConfig config = encoder_config(c.picture, c.resolution, c.file_size, c.fps, false, true);
        EXPECT_EQ(config.input_width, c.picture.width);
        EXPECT_EQ(config.input_height, c.picture.height);
        EXPECT_EQ((PictureSize{config.output_width, config.output_height}), c.output);
        EXPECT_EQ(config.bitrate, c.bitrate);
        EXPECT_EQ(config.hevc, c.hevc);
        EXPECT_EQ(estimate_mb_per_minute(c.picture, c.resolution, c.file_size, c.fps), c.mb_per_minute);
    }
}

TEST(BitrateModel, NoMonitorGivesNoEstimate) {
    EXPECT_EQ(estimate_mb_per_minute(std::nullopt, "original", "balanced", 30), 0u);
}

} // namespace
} // namespace vexlo::engine
