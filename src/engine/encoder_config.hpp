#pragma once
// What an encoder is opened with, and the bitrate model that turns the size and quality
// settings into it. The same rule gives the megabytes-per-minute estimate of the status view.
//
//     auto config = encoder_config({2560, 1600}, "1080", "balanced", 30, false, true);
//     // 1728 × 1080 H.264 at 3,600,000 bit/s, with sound
#include <cstdint>
#include <optional>
#include <string_view>

namespace vexlo::engine {

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

struct EncoderConfig {
    std::uint32_t input_width = 0; // of the pictures that will be written
    std::uint32_t input_height = 0;
    std::uint32_t output_width = 0; // of the encoded video; even
    std::uint32_t output_height = 0;
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 0; // bits per second
    bool hevc = false;         // HEVC instead of H.264
    bool hardware = false;     // the graphics card's encoder instead of the software one
    bool audio = false;        // add an AAC stream
};

// Bits per second for a file-size setting ("best", "smaller", anything else is "balanced").
std::uint32_t base_bitrate(std::string_view file_size);

// The encoded size for a picture and a resolution setting ("original", "1440", "1080", "720"):
// a cap below the height scales the picture down keeping its shape; both sides end even, at least 2.
PictureSize output_size(PictureSize picture, std::string_view resolution);

// HEVC is used when the encoded picture is wider than 4096 or taller than 2304.
bool needs_hevc(PictureSize output);

// The video bitrate for an encoded size, a file-size setting and a frame rate.
std::uint32_t video_bitrate(PictureSize output, std::string_view file_size, std::uint32_t fps);

// The configuration for pictures of `picture` size.
EncoderConfig encoder_config(PictureSize picture, std::string_view resolution, std::string_view file_size,
                             std::uint32_t fps, bool hardware, bool audio);

// Whole megabytes per minute of a recording of the primary monitor (video and 192 kbit/s sound);
// 0 when the monitor's size is not known. The caller measures the monitor.
std::uint32_t estimate_mb_per_minute(std::optional<PictureSize> primary_monitor, std::string_view resolution,
                                     std::string_view file_size, std::uint32_t fps);

} // namespace vexlo::engine
