#pragma once
// Pictures: the one bitmap type of snipping (a snip's frozen source, its flattened picture, the
// pointer's picture, a pin's picture, a picture read back from a file) and the small services on it.
//
// A Picture is never changed once it is shared: holders keep a SharedPicture, and a "changed"
// picture is a new one whose reference replaces the old. Functions taking `Picture&` work on a
// picture that is still being built. Nothing here keeps state; any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/files.hpp"
#include "base/result.hpp"

namespace vexlo::snip {

// Pixels row by row from the top, 4 bytes each (R, G, B, A), straight alpha, no row padding:
// `rgba` holds exactly w × h × 4 bytes.
struct Picture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
};

using SharedPicture = std::shared_ptr<const Picture>;

// A rectangle in source pixels.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PointF {
    double x = 0;
    double y = 0;
};

// A fully transparent picture of the given size.
Picture blank_picture(std::uint32_t w, std::uint32_t h);

// Reads a PNG or JPEG file as straight 8-bit RGBA (first frame). Fails with "That picture can't
// be opened." for a missing, foreign or damaged file, a link or a special file, and with "That
// picture is too large to open." for one of more than 64 megapixels, before reading its pixels.
[[nodiscard]] Result<Picture> decode_picture(const std::filesystem::path& path);

// The same picture shrunk to fit max_side × max_side while it is read (as scale_picture
// shrinks), never holding the whole picture; refused as decode_picture refuses.
[[nodiscard]] Result<Picture> decode_thumbnail(const std::filesystem::path& path, std::uint32_t max_side);

// PNG bytes with alpha; JPEG bytes of the picture composited onto white.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(const Picture& picture);
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture);

// Writes the picture to `path`: JPEG when its extension is "jpg" or "jpeg" in any case, else
// PNG. The bytes go to part_path(path) first and are renamed over `path`, so a reader never
// sees half a picture; a picture that can't be encoded leaves no file behind and `path` as it was.
// A snip the user keeps in an output folder is written FileAccess::Shared.
[[nodiscard]] Result<void> save_image(const std::filesystem::path& path, const Picture& picture,
                                      FileAccess access = FileAccess::Private);

// Writes the picture, encoded as save_image chooses, at `path`, whose part reserve_part made:
// the file appears there whole or not at all (place_reserved). False when something came to
// `path` meanwhile; the part is gone unless it was moved into place.
[[nodiscard]] Result<bool> place_image(const std::filesystem::path& path, const Picture& picture);

// The rectangle x, y, w, h cut out of `picture`, clamped to its bounds; a rectangle wholly
// outside gives a 0 × 0 picture.
Picture crop_picture(const Picture& picture, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

// Draws `source` over `dest` (straight-alpha source-over) with its top-left corner at (x, y) of
// `dest`; whatever falls outside `dest` is skipped.
void blend_picture(Picture& dest, const Picture& source, std::int32_t x, std::int32_t y);

// Makes every pixel whose centre lies outside the outline (even-odd rule, points in the
// picture's pixels) fully transparent; colour bytes stay. Fewer than 3 points change nothing.
void mask_picture(Picture& picture, std::span<const PointF> outline);

// The picture shrunk to fit within max_w × max_h, keeping its shape (area average, alpha
// weighted). A picture that fits already comes back unchanged.
Picture scale_picture(const Picture& picture, std::uint32_t max_w, std::uint32_t max_h);

// The rectangle written in an editor document's `crop` ({x, y, w, h} numbers, rounded half away
// from zero and clamped to 32 bits), or `fallback` when one is missing, not a number, or the
// width or height is below 1.
Rect crop_of_doc(const nlohmann::json& doc, Rect fallback);

// A JSON number rounded to the nearest integer (halves away from zero) and clamped to the
// signed 32-bit range; none for anything that is not a number.
std::optional<std::int32_t> rounded_i32(const nlohmann::json& value);

} // namespace vexlo::snip
