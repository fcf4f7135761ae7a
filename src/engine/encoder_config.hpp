#pragma once
// What an encoder is opened with, and the bitrate model that turns the size and quality
// settings into it. The same rule gives the megabytes-per-minute estimate of the status view.
//
//     auto config = encoder_config({2560, 1600}, {.max_height = 1080}, FileSize::Balanced, 30, false, true);
//     // 1728 × 1080 H.264 at 3,600,000 bit/s, with sound
#include <cstdint>
#include <optional>

#include "base/geometry.hpp"

namespace vexlo::engine {

// The resolution setting: the height the video is scaled down to when the captured frames are
// taller; none ("original") keeps their size.
struct Resolution {
    std::optional<std::uint32_t> max_height;
    bool operator==(const Resolution&) const = default;
};

// The file-size setting.
enum class FileSize { Smaller, Balanced, Best };

struct EncoderConfig {
    std::uint32_t input_width = 0; // of the pictures that will be written
    std::uint32_t input_height = 0;
    std::uint32_t output_width = 0; // of the encoded video; even
    std::uint32_t output_height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0; // bits per second
    bool hevc = false;         // HEVC instead of H.264
    bool hardware = false;     // the graphics card's encoder instead of the software one
    bool audio = false;        // add an AAC stream
    // Pictures are converted on a thread of the encoder's own; the caller keeps each one as it
    // is until it hands over the next or the encoder is finished (see settle_video).
    bool convert_behind = false;
};

// Bits per second for a file-size setting at 1920 × 1080 and up to 30 fps.
std::uint32_t base_bitrate(FileSize file_size);

// The encoded size for frames of `frame` size and a resolution setting: a cap below the height
// scales the frame down keeping its shape; both sides end even, at least 2.
Size output_size(Size frame, Resolution resolution);

// HEVC is used when the encoded picture is wider than 4096 or taller than 2304.
bool needs_hevc(Size output);

// The video bitrate for an encoded size, a file-size setting and a frame rate.
std::uint32_t video_bitrate(Size output, FileSize file_size, std::uint32_t fps);

// The configuration for frames of `frame` size.
EncoderConfig encoder_config(Size frame, Resolution resolution, FileSize file_size, std::uint32_t fps,
                             bool hardware, bool audio);

// Whole megabytes per minute of a recording of the primary monitor (video and 192 kbit/s sound);
// 0 when the monitor's size is not known. The caller measures the monitor.
std::uint32_t estimate_mb_per_minute(std::optional<Size> primary_monitor, Resolution resolution,
                                     FileSize file_size, std::uint32_t fps);

} // namespace vexlo::engine
