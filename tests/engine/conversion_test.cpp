// The one-pass BGRx to BT.709 4:2:0 conversion against FFmpeg's scaler set up as the writer set
// it up before: the same picture gives the same planes, to a step of rounding. The processor's
// AVX2 code and the plain code give the same bytes, and converting some rows gives the whole
// picture's rows there and touches nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/bgrx_to_yuv.hpp"

namespace vexlo::platform::media {
namespace {

// The same tests run once more in a build with the sanitizers on, under a name of their own.
#ifdef VEXLO_SANITIZED
#define CONVERSION ConversionSanitized
#else
#define CONVERSION Conversion
#endif

struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, u, v;
    Planes(int w, int h)
        : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {}
    YuvPlanes out() { return {y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
};

// The scaler reads and writes whole vectors past a row's end, which FFmpeg's own frames leave
// room for: it works on copies laid out as they are.
Planes with_scaler(const std::uint8_t* bgrx, int stride, int w, int h) {
    const auto aligned = [](int bytes) { return (bytes + 63) / 64 * 64; };
    const int widths[] = {w * 4, w, w / 2, w / 2}, heights[] = {h, h, h / 2, h / 2};
    std::vector<std::uint8_t> room[4];
    int strides[4];
    for (int k = 0; k < 4; ++k) {
        strides[k] = aligned(widths[k]);
        room[k].resize(std::size_t(strides[k]) * heights[k] + 64);
    }
    for (int row = 0; row < h; ++row)
        std::copy_n(bgrx + std::ptrdiff_t(row) * stride, w * 4,
                    room[0].data() + std::size_t(row) * strides[0]);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[] = {room[0].data()};
    std::uint8_t* dst[] = {room[1].data(), room[2].data(), room[3].data()};
    sws_scale(sws, src, strides, 0, h, dst, strides + 1);
    sws_freeContext(sws);
    Planes p(w, h);
    std::vector<std::uint8_t>* planes[] = {&p.y, &p.u, &p.v};
    for (int k = 1; k < 4; ++k)
        for (int row = 0; row < heights[k]; ++row)
            std::copy_n(room[k].data() + std::size_t(row) * strides[k], widths[k],
                        planes[k - 1]->data() + std::size_t(row) * widths[k]);
    return p;
}

int largest_gap(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int gap = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        gap = std::max(gap, std::abs(int{a[i]} - int{b[i]}));
    return gap;
}

TEST(CONVERSION, GivesTheScalersPlanesToARoundingStep) {
    // Smooth ramps of each channel, and blocks of pure colour (each 16 pixels wide, so chroma
    // sits inside them), with black, white and grey.
    constexpr int w = 256, h = 64;
    std::vector<std::uint8_t> bgrx(std::size_t(w) * h * 4);
    const std::uint8_t blocks[][3] = {{0, 0, 255},     {0, 255, 0},     {255, 0, 0},   {0, 0, 0},
                                      {255, 255, 255}, {128, 128, 128}, {0, 255, 255}, {255, 0, 255}};
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &bgrx[(std::size_t(row) * w + x) * 4];
            if (row < 32) {
                px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(row * 8),
                px[2] = static_cast<std::uint8_t>(255 - x);
            } else {
                const auto& c = blocks[(x / 16) % 8];
                px[0] = c[0], px[1] = c[1], px[2] = c[2];
            }
            px[3] = 0xff;
        }
    const Planes expected = with_scaler(bgrx.data(), w * 4, w, h);
    Planes ours(w, h);
    bgrx_to_yuv420(bgrx.data(), w * 4, w, 0, h, ours.out());
    EXPECT_LE(largest_gap(ours.y, expected.y), 1);
    // Chroma everywhere but the two rows either side of the line between the ramps and the
    // blocks: down the picture the scaler also weighs in the rows beyond a pair, which only
    // shows at such an edge (on a ramp the two come to the same).
    std::vector<std::uint8_t> a, b;
    for (int row = 0; row < h / 2; ++row)
        if (row != 15 && row != 16)
            for (int i = 0; i < w / 2; ++i)
                for (int k = 0; k < 2; ++k) {
                    a.push_back((k ? ours.v : ours.u)[std::size_t(row) * (w / 2) + i]);
                    b.push_back((k ? expected.v : expected.u)[std::size_t(row) * (w / 2) + i]);
                }
    EXPECT_LE(largest_gap(a, b), 1);
}

// The two ways to convert: the one the writer calls, which takes the AVX2 code where the processor
// has it, and the plain one.
using Convert = decltype(&bgrx_to_yuv420);
struct Path {
    const char* name;
    Convert convert;
};
constexpr Path kPaths[] = {{"as picked", bgrx_to_yuv420}, {"plain", bgrx_to_yuv420_plain}};

// A picture of the kind the writer gets: rows `stride` bytes apart from `offset` bytes into a
// buffer that ends right after the last pixel, the x byte and the bytes past the width random.
// Its pixels are noise, or for chroma against the scaler (which weighs in the rows beyond a pair,
// the same as the pair only on a ramp) noise across, every column its own, plus a ramp of each
// channel's own down: either way a column or row taken for another shows.
enum class Down { noise, ramps };
struct Picture {
    int width, height, stride, offset;
    std::vector<std::uint8_t> bytes;
    Picture(int w, int h, int pad, int at, Down down = Down::noise)
        : width(w), height(h), stride(w * 4 + pad), offset(at) {
        bytes.resize(std::size_t(at) + std::size_t(stride) * (h - 1) + std::size_t(w) * 4);
        std::mt19937 random(std::uint32_t(w * 7919 + pad));
        std::ranges::generate(bytes, [&] { return static_cast<std::uint8_t>(random()); });
        if (down == Down::noise)
            return;
        constexpr int step[3] = {8, -6, 5};
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const int across = int(random() % 128) + 64; // in range for up to 16 rows
                for (int row = 0; row < h; ++row)
                    pixel(x, row)[k] = static_cast<std::uint8_t>(across + (row - h / 2) * step[k]);
            }
    }
    std::uint8_t* pixel(int x, int row) {
        return &bytes[std::size_t(offset) + std::size_t(row) * stride + x * 4];
    }
    const std::uint8_t* data() const { return bytes.data() + offset; }
};

// Planes whose rows are longer than the width and start off any alignment, filled with a mark
// that conversion must leave wherever it writes nothing.
struct LoosePlanes {
    static constexpr std::uint8_t kMark = 0xa5;
    int y_stride, c_stride;
    std::vector<std::uint8_t> y, u, v;
    LoosePlanes(int w, int h)
        : y_stride(w + 3), c_stride(w / 2 + 1), y(1 + std::size_t(y_stride) * h, kMark),
          u(1 + std::size_t(c_stride) * (h / 2), kMark), v(u) {}
    YuvPlanes out() { return {y.data() + 1, u.data() + 1, v.data() + 1, y_stride, c_stride, c_stride}; }
    std::uint8_t y_at(int x, int row) const { return y[1 + std::size_t(row) * y_stride + x]; }
    std::uint8_t u_at(int i, int row) const { return u[1 + std::size_t(row) * c_stride + i]; }
    std::uint8_t v_at(int i, int row) const { return v[1 + std::size_t(row) * c_stride + i]; }
};

struct Shape {
    int width, height, pad, offset;
};
// Narrowest, a width that leaves a part of a vector, and screen widths; rows padded, and pictures
// starting off alignment.
constexpr Shape kShapes[] = {{2, 4, 0, 0},      {6, 6, 4, 1},     {66, 10, 0, 3},
                             {1366, 16, 40, 0}, {1920, 12, 0, 0}, {1920, 8, 64, 5}};

std::string name(const Shape& s) {
    return fmt::format("{}x{} padded {} at {}", s.width, s.height, s.pad, s.offset);
}

LoosePlanes converted(Convert convert, const Picture& p, int top, int bottom) {
    LoosePlanes planes(p.width, p.height);
    convert(p.data(), p.stride, p.width, top, bottom, planes.out());
    return planes;
}

TEST(CONVERSION, EveryShapeGivesTheScalersPlanesToARoundingStep) {
    for (const Shape& shape : kShapes)
        for (const Path& path : kPaths) {
            SCOPED_TRACE(fmt::format("{}, {}", name(shape), path.name));
            const auto [w, h, pad, offset] = shape;
            const Picture noise(w, h, pad, offset), ramps(w, h, pad, offset, Down::ramps);
            const Planes noise_expected = with_scaler(noise.data(), noise.stride, w, h);
            const Planes ramps_expected = with_scaler(ramps.data(), ramps.stride, w, h);
            const LoosePlanes noise_ours = converted(path.convert, noise, 0, h);
            const LoosePlanes ramps_ours = converted(path.convert, ramps, 0, h);
            int luma = 0, chroma = 0;
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x)
                    luma = std::max(
                        luma, std::abs(noise_ours.y_at(x, row) - noise_expected.y[std::size_t(row) * w + x]));
            for (int row = 0; row < h / 2; ++row)
                for (int i = 0; i < w / 2; ++i) {
                    const std::size_t at = std::size_t(row) * (w / 2) + i;
                    chroma = std::max({chroma, std::abs(ramps_ours.u_at(i, row) - ramps_expected.u[at]),
                                       std::abs(ramps_ours.v_at(i, row) - ramps_expected.v[at])});
                }
            EXPECT_LE(luma, 1);
            EXPECT_LE(chroma, 1);
        }
}

TEST(CONVERSION, TheAvx2CodeGivesThePlainCodesBytes) {
#if defined(__x86_64__)
    const bool has_avx2 = __builtin_cpu_supports("avx2");
#else
    const bool has_avx2 = false;
#endif
    if (!has_avx2)
        GTEST_SKIP() << "this processor has no AVX2, so the plain code is the only one";
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(name(shape));
        const Picture picture(shape.width, shape.height, shape.pad, shape.offset);
        const LoosePlanes avx2 = converted(bgrx_to_yuv420, picture, 0, shape.height);
        const LoosePlanes plain = converted(bgrx_to_yuv420_plain, picture, 0, shape.height);
        EXPECT_TRUE(avx2.y == plain.y) << "luma differs";
        EXPECT_TRUE(avx2.u == plain.u) << "blue chroma differs";
        EXPECT_TRUE(avx2.v == plain.v) << "red chroma differs";
    }
}

TEST(CONVERSION, SomeRowsGiveTheWholePicturesRowsAndTouchNoOthers) {
    const Picture picture(66, 16, 8, 1);
    for (const Path& path : kPaths) {
        const LoosePlanes whole = converted(path.convert, picture, 0, 16);
        for (const auto& [top, bottom] :
             {std::pair{0, 2}, std::pair{6, 10}, std::pair{14, 16}, std::pair{4, 4}}) {
            SCOPED_TRACE(fmt::format("{}, rows {} to {}", path.name, top, bottom));
            const LoosePlanes some = converted(path.convert, picture, top, bottom);
            // Row by row: the picture's part of each row as in the whole where converted, else
            // untouched, and the bytes past it untouched.
            const auto expect_rows = [&](const std::vector<std::uint8_t>& got,
                                         const std::vector<std::uint8_t>& full, int stride, int width,
                                         int first, int end, const char* plane) {
                const auto marked = [](auto from, auto to) {
                    return std::all_of(from, to, [](std::uint8_t b) { return b == LoosePlanes::kMark; });
                };
                for (int row = 0; row * stride + 1 < int(got.size()); ++row) {
                    const auto from = got.begin() + 1 + row * stride;
                    const bool inside = row >= first && row < end;
                    EXPECT_TRUE(inside ? std::equal(from, from + width, full.begin() + 1 + row * stride)
                                       : marked(from, from + width))
                        << plane << " row " << row << (inside ? " differs" : " was written");
                    EXPECT_TRUE(marked(from + width, from + stride)) << plane << " row " << row << " overran";
                }
            };
            expect_rows(some.y, whole.y, some.y_stride, picture.width, top, bottom, "luma");
            expect_rows(some.u, whole.u, some.c_stride, picture.width / 2, top / 2, bottom / 2,
                        "blue chroma");
            expect_rows(some.v, whole.v, some.c_stride, picture.width / 2, top / 2, bottom / 2, "red chroma");
        }
    }
}

} // namespace
} // namespace vexlo::platform::media
