#pragma once
// Picture files: PNG through libpng, JPEG through libjpeg-turbo. Pixels are straight-alpha RGBA,
// 4 bytes per pixel, rows top to bottom without padding. Any thread; nothing is kept between calls.
//
//     auto pixels = read_picture_file(path);      // PNG or JPEG, told apart by their first bytes
//     auto png = encode_png(pixels->rgba, pixels->w, pixels->h);
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::image {

struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

// The largest picture opened, whole or as a thumbnail: 64 megapixels (8192 × 8192, or two 8K
// screens side by side). A snip is at most one screen; a file claiming more is refused before
// anything is allocated or decoded, so a few bytes that claim a huge picture cost nothing.
inline constexpr std::uint64_t max_picture_pixels = 1ull << 26;

inline constexpr const char* cant_open_text = "That picture can't be opened.";
inline constexpr const char* too_large_text = "That picture is too large to open.";

// One colour channel of a pixel with alpha `a` composited onto white, in integer arithmetic.
constexpr std::uint8_t over_white(std::uint8_t channel, std::uint8_t a) {
    return static_cast<std::uint8_t>((channel * a + (255 - a) * 255) / 255);
}

// Reads the first frame of a PNG or JPEG file, opened as open_regular_file does (base/files.hpp:
// never through a link at its name, never blocking). A missing file, a file that is neither, or
// a damaged one fails with cant_open_text; one of more than max_picture_pixels with
// too_large_text, before its pixels are allocated.
[[nodiscard]] Result<Pixels> read_picture_file(const std::filesystem::path& path);

// The same picture shrunk while it is read to fit within max_side × max_side (area average,
// alpha weighted), so that only the thumbnail and one row are ever held: JPEG is decoded at
// the smallest of its built-in scales that is still large enough, PNG row by row. Fails as
// read_picture_file does.
[[nodiscard]] Result<Pixels> read_picture_thumbnail(const std::filesystem::path& path,
                                                    std::uint32_t max_side);

// PNG bytes of the picture, alpha kept. `rgba` holds w × h × 4 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba,
                                                           std::uint32_t w, std::uint32_t h);

// JPEG bytes (quality 90) of the picture composited onto white.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgba,
                                                            std::uint32_t w, std::uint32_t h);

namespace detail {
// With `thumb_side` the picture is shrunk while read, as read_picture_thumbnail describes.
[[nodiscard]] Result<Pixels> read_png(std::FILE* file, std::uint64_t file_bytes,
                                      std::optional<std::uint32_t> thumb_side);
[[nodiscard]] Result<Pixels> read_jpeg(std::FILE* file, std::optional<std::uint32_t> thumb_side);
} // namespace detail

} // namespace vexlo::platform::image
