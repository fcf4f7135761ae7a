/*
 * Does the bitmap work of snipping: reading and writing picture files, and cutting, layering,
 * masking and shrinking pixels in memory. Decoding and encoding are handed to platform::image and
 * the writing of bytes to the base file helpers. The pixel routines index the rgba buffer
 * directly, a pixel starting at (row * w + col) * 4 with alpha as its fourth byte. Cropping and
 * scaling return a new picture, while blending and masking change the one they are given. The JSON
 * readers at the end share one rounding rule, rounded_i32.
 */
#include "snip/picture.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "platform/image/codec.hpp"

namespace vexlo::snip {

namespace image = platform::image;

Picture blank_picture(std::uint32_t w, std::uint32_t h) {
    Picture picture;
    // Widened to size_t before multiplying, since 40000 × 40000 × 4 is 6.4 billion and would wrap
    // in 32 bits.
    picture.rgba.assign(std::size_t{w} * h * 4, 0);
    picture.w = w;
    picture.h = h;
    return picture;
}

Result<Picture> decode_picture(const std::filesystem::path& path) {
    auto pixels = VEXLO_TRY(image::read_picture_file(path));
    return Picture{std::move(pixels.rgba), pixels.w, pixels.h};
}

Result<Picture> decode_thumbnail(const std::filesystem::path& path, std::uint32_t max_side) {
    auto pixels = VEXLO_TRY(image::read_picture_thumbnail(path, max_side));
    return Picture{std::move(pixels.rgba), pixels.w, pixels.h};
}

Result<std::vector<std::uint8_t>> encode_png(const Picture& picture) {
    return image::encode_png(picture.rgba, picture.w, picture.h);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture) {
    return image::encode_jpeg(picture.rgba, picture.w, picture.h);
}

namespace {

// JPEG when the file's extension is "jpg" or "jpeg" in any case, else PNG.
Result<std::vector<std::uint8_t>> encode_for(const std::filesystem::path& path, const Picture& picture) {
    // extension() keeps the dot, so "a.JPG" compares as ".jpg"; a path without an extension gives
    // an empty string and so PNG.
    std::string ext = path.extension().string();
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char outside ASCII can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg" ? encode_jpeg(picture) : encode_png(picture);
}

// A view, not a copy: the vector must outlive its use, as the local `bytes` of both callers does.
std::string_view bytes_of(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

Result<void> save_image(const std::filesystem::path& path, const Picture& picture, FileAccess access) {
    auto bytes = VEXLO_TRY(encode_for(path, picture));
    return write_file_atomic(path, bytes_of(bytes), access);
}

Result<bool> place_image(const std::filesystem::path& path, const Picture& picture) {
    auto bytes = encode_for(path, picture);
    if (!bytes) {
        // The part already exists when this is called, so a failed encode has to remove it here.
        // The error_code overload keeps a failed removal from throwing, and the encoding error is
        // the one returned.
        std::error_code ec;
        std::filesystem::remove(part_path(path), ec);
        return fail(bytes.error());
    }
    return place_reserved(path, bytes_of(*bytes));
}

Picture crop_picture(const Picture& picture, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    // 64-bit sums: x + w can't wrap around, so a far-off rectangle is simply cut away.
    const std::int64_t x0 = std::clamp<std::int64_t>(x, 0, picture.w);
    const std::int64_t x1 = std::clamp<std::int64_t>(x + w, 0, picture.w);
    const std::int64_t y0 = std::clamp<std::int64_t>(y, 0, picture.h);
    const std::int64_t y1 = std::clamp<std::int64_t>(y + h, 0, picture.h);
    // A negative w or h puts the far edge before the near one; the floor of 0 keeps the difference
    // from turning into a huge unsigned size. With x = -10 and w = 30 on a picture 100 wide, the
    // edges are 0 and 20, so 20 columns remain.
    const auto out_w = static_cast<std::uint32_t>(std::max<std::int64_t>(x1 - x0, 0));
    const auto out_h = static_cast<std::uint32_t>(std::max<std::int64_t>(y1 - y0, 0));
    Picture out;
    out.w = out_w;
    out.h = out_h;
    out.rgba.resize(std::size_t{out_w} * out_h * 4);
    const std::size_t row_bytes = std::size_t{out_w} * 4;
    for (std::uint32_t row = 0; row < out_h; ++row) {
        const auto* from = picture.rgba.data() + ((std::size_t(y0) + row) * picture.w + std::size_t(x0)) * 4;
        std::copy_n(from, row_bytes, out.rgba.data() + row * row_bytes);
    }
    return out;
}

void blend_picture(Picture& dest, const Picture& source, std::int32_t x, std::int32_t y) {
    // The loop bounds are in source pixels and cover just the overlap, so no pixel needs its own
    // bounds check. x is widened before it is negated because the lowest 32-bit value has no
    // 32-bit opposite.
    const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t{x});
    const std::int64_t i0 = std::max<std::int64_t>(0, -std::int64_t{y});
    const std::int64_t j1 = std::min<std::int64_t>(source.w, std::int64_t{dest.w} - x);
    const std::int64_t i1 = std::min<std::int64_t>(source.h, std::int64_t{dest.h} - y);
    for (std::int64_t i = i0; i < i1; ++i) {
        for (std::int64_t j = j0; j < j1; ++j) {
            const std::uint8_t* s = source.rgba.data() + (i * source.w + j) * 4;
            const std::uint32_t sa = s[3];
            // Besides saving work, this keeps `a` at 1 or more, so the division below never
            // divides by zero.
            if (sa == 0)
                continue;
            std::uint8_t* d = dest.rgba.data() + ((i + y) * std::int64_t{dest.w} + (j + x)) * 4;
            // k is what the source lets through of dest's alpha, still scaled by 255. Black at
            // alpha 128 over opaque white gives k = 127 × 255 = 32385, a = 255 and a colour of
            // 32385 / 255 = 127.
            const std::uint32_t k = (255 - sa) * d[3];
            const std::uint32_t a = sa + k / 255;
            // The cap is needed because `a` drops the fraction of k / 255 while the colour sum
            // keeps more of it: white at alpha 1 over white at alpha 1 gives a = 1 and a quotient
            // of 509.
            for (int c = 0; c < 3; ++c)
                d[c] =
                    static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (s[c] * sa + d[c] * k / 255) / a));
            d[3] = static_cast<std::uint8_t>(a);
        }
    }
}

void mask_picture(Picture& picture, std::span<const PointF> outline) {
    const std::size_t n = outline.size();
    if (n < 3)
        return;
    // Row by row: a pixel centre is inside when an odd number of edge crossings on its row lie
    // to its right. Sorting the crossings once per row keeps large freehand outlines fast.
    std::vector<double> crossings;
    for (std::uint32_t row = 0; row < picture.h; ++row) {
        const double yc = row + 0.5;
        crossings.clear();
        for (std::size_t e = 0; e < n; ++e) {
            const PointF& p1 = outline[e];
            const PointF& p0 = outline[e == 0 ? n - 1 : e - 1];
            // The strict test on both ends counts a corner lying exactly on the row's centre once
            // where the outline passes through it. It also skips level edges, whose p0.y - p1.y
            // would be a zero divisor.
            if ((yc < p1.y) == (yc < p0.y))
                continue;
            // A crossing that isn't a number never lies to the right, so it is as good as absent.
            const double x = p1.x + (yc - p1.y) * (p0.x - p1.x) / (p0.y - p1.y);
            // A NaN would also break the ordering std::sort requires.
            if (!std::isnan(x))
                crossings.push_back(x);
        }
        std::sort(crossings.begin(), crossings.end());
        // Only moves forward, since xc grows along the row. With crossings at 2.0 and 5.0, the
        // centre 1.5 has two to its right and is cleared, while 2.5 has one and stays.
        std::size_t at_or_left = 0; // crossings with x <= the pixel centre
        for (std::uint32_t col = 0; col < picture.w; ++col) {
            const double xc = col + 0.5;
            while (at_or_left < crossings.size() && !(crossings[at_or_left] > xc))
                ++at_or_left;
            if ((crossings.size() - at_or_left) % 2 == 0)
                picture.rgba[(std::size_t{row} * picture.w + col) * 4 + 3] = 0;
        }
    }
}

Picture scale_picture(const Picture& picture, std::uint32_t max_w, std::uint32_t max_h) {
    if (picture.w <= max_w && picture.h <= max_h)
        return picture;
    if (max_w == 0 || max_h == 0)
        return Picture{};
    const std::uint64_t sw = picture.w, sh = picture.h;
    std::uint64_t dw = max_w, dh = max_h;
    // Compares the two shapes by cross-multiplying, so no fraction is lost: the tighter side takes
    // its limit and the other is rounded, but never to 0. 4000 × 1000 into 200 × 200 gives a width
    // of 200 and a height of (200000 + 2000) / 4000 = 50.
    if (sw * max_h >= sh * max_w)
        dh = std::max<std::uint64_t>(1, (sh * max_w + sw / 2) / sw);
    else
        dw = std::max<std::uint64_t>(1, (sw * max_h + sh / 2) / sh);

    Picture out = blank_picture(static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh));
    for (std::uint64_t oy = 0; oy < dh; ++oy) {
        // Neighbouring blocks share their boundary, so each source row falls in exactly one of
        // them. As neither side grows, a block of a non-empty picture holds at least one pixel and
        // `count` isn't 0.
        const std::uint64_t y0 = oy * sh / dh, y1 = (oy + 1) * sh / dh;
        for (std::uint64_t ox = 0; ox < dw; ++ox) {
            const std::uint64_t x0 = ox * sw / dw, x1 = (ox + 1) * sw / dw;
            // Colours are weighted by alpha so transparent pixels don't darken the edges.
            std::uint64_t sum[3] = {0, 0, 0}, alpha = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = picture.rgba.data() + (y * sw + x0) * 4;
                for (std::uint64_t x = x0; x < x1; ++x, p += 4) {
                    for (int c = 0; c < 3; ++c)
                        sum[c] += std::uint64_t{p[c]} * p[3];
                    alpha += p[3];
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* d = out.rgba.data() + (oy * dw + ox) * 4;
            // Colour is divided by the summed alpha, which undoes the weighting, while alpha is
            // averaged over all pixels of the block. An opaque red pixel beside a transparent one
            // becomes full red at alpha 128.
            for (int c = 0; c < 3; ++c)
                d[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha);
            d[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
    }
    return out;
}

std::optional<std::int32_t> rounded_i32(const nlohmann::json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double rounded = std::round(value.get<double>()); // halves away from zero
    // std::clamp would pass a NaN through, and converting that to an integer is undefined. The
    // clamp below must likewise come before the cast: 1e12 becomes 2147483647.
    if (std::isnan(rounded))
        return 0;
    return static_cast<std::int32_t>(std::clamp<double>(rounded, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

Rect crop_of_doc(const nlohmann::json& doc, Rect fallback) {
    if (!doc.is_object())
        return fallback;
    const auto crop = doc.find("crop");
    if (crop == doc.end() || !crop->is_object())
        return fallback;
    std::optional<std::int32_t> v[4];
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        const auto it = crop->find(keys[i]);
        // Tests whether a number was found, not its value, so an x of 0 is accepted. One bad field
        // discards the whole rectangle rather than mixing it with the fallback.
        if (it == crop->end() || !(v[i] = rounded_i32(*it)))
            return fallback;
    }
    // Checked after rounding: a width of 0.5 becomes 1 and passes, 0.4 becomes 0 and gives the
    // fallback. x and y may be negative here.
    if (*v[2] < 1 || *v[3] < 1)
        return fallback;
    return Rect{*v[0], *v[1], *v[2], *v[3]};
}

} // namespace vexlo::snip
