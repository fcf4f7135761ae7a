#include "platform/media/bgrx_to_yuv.hpp"

#include <vector>

namespace vexlo::platform::media {

namespace {

// BT.709 in limited range, in units of 2^-16: Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B),
// Cb and Cr 128 + 224/255 of (B - Y) / 1.8556 and (R - Y) / 1.5748. Each row sums to 0 for
// chroma, so grey stays grey.
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kUR = -6596, kUG = -22188, kUB = 28784;
constexpr int kVR = 28784, kVG = -26145, kVB = -2639;

// Two rows at a time: their luma, and per column the sums of their two pixels (for chroma).
// Plain loops over arrays, which the compiler turns into vector code.
[[gnu::always_inline]] inline void row_pair_body(const std::uint8_t* __restrict row0,
                                                 const std::uint8_t* __restrict row1, int width,
                                                 std::uint8_t* __restrict y0, std::uint8_t* __restrict y1,
                                                 std::uint8_t* __restrict u, std::uint8_t* __restrict v,
                                                 std::uint16_t* __restrict sums) {
    std::uint16_t* sb = sums;
    std::uint16_t* sg = sums + width;
    std::uint16_t* sr = sums + 2 * width;
    for (int x = 0; x < width; ++x) {
        const int b0 = row0[4 * x], g0 = row0[4 * x + 1], r0 = row0[4 * x + 2];
        const int b1 = row1[4 * x], g1 = row1[4 * x + 1], r1 = row1[4 * x + 2];
        y0[x] = static_cast<std::uint8_t>((kYR * r0 + kYG * g0 + kYB * b0 + (16 << 16) + (1 << 15)) >> 16);
        y1[x] = static_cast<std::uint8_t>((kYR * r1 + kYG * g1 + kYB * b1 + (16 << 16) + (1 << 15)) >> 16);
        sb[x] = static_cast<std::uint16_t>(b0 + b1);
        sg[x] = static_cast<std::uint16_t>(g0 + g1);
        sr[x] = static_cast<std::uint16_t>(r0 + r1);
    }
    // Chroma sample i from the four pixels it covers: columns 2i and 2i + 1 of both rows.
    for (int i = 0; i < width / 2; ++i) {
        const int b = sb[2 * i] + sb[2 * i + 1];
        const int g = sg[2 * i] + sg[2 * i + 1];
        const int r = sr[2 * i] + sr[2 * i + 1];
        u[i] = static_cast<std::uint8_t>((kUR * r + kUG * g + kUB * b + (128 << 18) + (1 << 17)) >> 18);
        v[i] = static_cast<std::uint8_t>((kVR * r + kVG * g + kVB * b + (128 << 18) + (1 << 17)) >> 18);
    }
}

// The body once more for each processor the loader may pick it for at run time.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void row_pair(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
              std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::uint16_t* sums) {
    row_pair_body(row0, row1, width, y0, y1, u, v, sums);
}

void row_pair_plain(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                    std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, std::uint16_t* sums) {
    row_pair_body(row0, row1, width, y0, y1, u, v, sums);
}

void convert(decltype(&row_pair_plain) pair, const std::uint8_t* bgrx, std::ptrdiff_t stride, int width,
             int top, int bottom, const YuvPlanes& out) {
    thread_local std::vector<std::uint16_t> sums;
    sums.resize(static_cast<std::size_t>(width) * 3);
    for (int row = top; row + 1 < bottom; row += 2) {
        const int c = row / 2;
        pair(bgrx + row * stride, bgrx + (row + 1) * stride, width, out.y + row * out.y_stride,
             out.y + (row + 1) * out.y_stride, out.u + c * out.u_stride, out.v + c * out.v_stride,
             sums.data());
    }
}

} // namespace

void bgrx_to_yuv420(const std::uint8_t* bgrx, std::ptrdiff_t stride, int width, int top, int bottom,
                    const YuvPlanes& out) {
    convert(row_pair, bgrx, stride, width, top, bottom, out);
}

void bgrx_to_yuv420_plain(const std::uint8_t* bgrx, std::ptrdiff_t stride, int width, int top, int bottom,
                          const YuvPlanes& out) {
    convert(row_pair_plain, bgrx, stride, width, top, bottom, out);
}

} // namespace vexlo::platform::media
