/*
 * Derives encoder settings from a frame size and the user's choices. The output size comes first,
 * because both the codec choice and the bitrate are worked out from it. The megabytes-per-minute
 * estimate goes through the same two steps, so it follows any change to the bitrate model.
 */
#include "engine/encoder_config.hpp"

#include <algorithm>

namespace vexlo::engine {

namespace {

constexpr float full_hd_pixels = 2'073'600.0f;              // 1920 × 1080
constexpr std::uint64_t audio_bits_per_minute = 11'520'000; // 192 kbit/s for 60 s

// Rounds down to even: 1081 becomes 1080, while 0 and 1 become 2.
std::uint32_t even_at_least_2(std::uint32_t v) {
    v &= ~1u;
    return v < 3 ? 2 : v;
}

} // namespace

std::uint32_t base_bitrate(FileSize file_size) {
    switch (file_size) {
    case FileSize::Best:
        return 16'000'000;
    case FileSize::Smaller:
        return 4'000'000;
    case FileSize::Balanced:
        break;
    }
    return 8'000'000;
}

Size output_size(Size frame, Resolution resolution) {
    Size out = frame;
    if (auto cap = resolution.max_height; cap && frame.height > *cap) {
        out.height = *cap;
        // Multiplied in 64 bits so a large frame can't overflow. 1366 × 768 capped at 720 gives
        // 1280 after truncation. The height exceeds the cap here, so it can't be zero.
        out.width = static_cast<std::uint32_t>(std::uint64_t{frame.width} * *cap / frame.height);
    }
    return {even_at_least_2(out.width), even_at_least_2(out.height)};
}

// Judges the encoded size, so a 7680 × 4320 frame capped at 1080 still gets H.264.
bool needs_hevc(Size output) {
    return output.width > 4096 || output.height > 2304;
}

std::uint32_t video_bitrate(Size output, FileSize file_size, std::uint32_t fps) {
    // The model is worked in 32-bit floats, in this order; 2560 × 1440 "best" at 60 fps gives 42,666,664.
    std::uint32_t pixels = output.width * output.height;
    // Below a quarter of full HD or above four times it, the bitrate stops following the size.
    float ratio = std::clamp(static_cast<float>(pixels) / full_hd_pixels, 0.25f, 4.0f);
    // A single step, not a scale: 30 fps keeps the base rate, while 31 and 144 both get half as
    // much again.
    float fps_factor = fps >= 31 ? 1.5f : 1.0f;
    float rate = ratio * static_cast<float>(base_bitrate(file_size)) * fps_factor;
    if (!(rate > 0.0f))
        return 0;
    if (rate > 4'294'967'040.0f)
        return 4'294'967'295u;
    return static_cast<std::uint32_t>(rate);
}

// convert_behind stays false here; a caller that wants it sets it on the result.
EncoderConfig encoder_config(Size frame, Resolution resolution, FileSize file_size, std::uint32_t fps,
                             bool hardware, bool audio) {
    Size out = output_size(frame, resolution);
    return EncoderConfig{
        .input_width = frame.width,
        .input_height = frame.height,
        .output_width = out.width,
        .output_height = out.height,
        .fps = fps,
        .bitrate = video_bitrate(out, file_size, fps),
        .hevc = needs_hevc(out),
        .hardware = hardware,
        .audio = audio,
    };
}

std::uint32_t estimate_mb_per_minute(std::optional<Size> primary_monitor, Resolution resolution,
                                     FileSize file_size, std::uint32_t fps) {
    if (!primary_monitor)
        return 0;
    std::uint64_t bitrate = video_bitrate(output_size(*primary_monitor, resolution), file_size, fps);
    // Full HD, balanced, at 30 fps: (8,000,000 × 60 + 11,520,000) / 8,000,000 = 61.44, returned as
    // 61. The bitrate is held in 64 bits because a minute at the highest rates exceeds 32.
    return static_cast<std::uint32_t>((bitrate * 60 + audio_bits_per_minute) / 8'000'000);
}

} // namespace vexlo::engine
