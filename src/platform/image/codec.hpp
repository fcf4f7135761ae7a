#pragma once
// Picture files: PNG through libpng, JPEG through libjpeg-turbo. Pixels are straight-alpha RGBA,
// 4 bytes per pixel, rows top to bottom without padding. Any thread; nothing is kept between calls.
//
//     auto pixels = read_picture_file(path);      // PNG or JPEG, told apart by their first bytes
//     auto png = encode_png(pixels->rgba, pixels->w, pixels->h);
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::image {

struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

// The largest picture read: its byte count (w × h × 4) must fit in 32 bits.
inline constexpr std::uint64_t max_picture_bytes = 0xFFFFFFFFull;

inline constexpr const char* cant_open_text = "That picture can't be opened.";
inline constexpr const char* too_large_text = "That picture is too large to open.";

// One colour channel of a pixel with alpha `a` composited onto white, in integer arithmetic.
constexpr std::uint8_t over_white(std::uint8_t channel, std::uint8_t a) {
    return static_cast<std::uint8_t>((channel * a + (255 - a) * 255) / 255);
}

// Reads the first frame of a PNG or JPEG file. A missing file, a file that is neither, or a
// damaged one fails with cant_open_text; one larger than max_picture_bytes with too_large_text,
// before its pixels are allocated.
[[nodiscard]] Result<Pixels> read_picture_file(const std::filesystem::path& path);

// PNG bytes of the picture, alpha kept. `rgba` holds w × h × 4 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba,
                                                           std::uint32_t w, std::uint32_t h);

// JPEG bytes (quality 90) of the picture composited onto white.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgba,
                                                            std::uint32_t w, std::uint32_t h);

namespace detail {
[[nodiscard]] Result<Pixels> read_png(std::FILE* file, std::uint64_t file_bytes);
[[nodiscard]] Result<Pixels> read_jpeg(std::FILE* file);
} // namespace detail

} // namespace vexlo::platform::image
