// The one-pass BGRx to BT.709 4:2:0 conversion against FFmpeg's scaler set up as the writer set
// it up before: the same picture gives the same planes, to a step of rounding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/bgrx_to_yuv.hpp"

namespace vexlo::platform::media {
namespace {

struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, u, v;
    Planes(int w, int h)
        : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {}
    YuvPlanes out() { return {y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
};

Planes with_scaler(const std::vector<std::uint8_t>& bgrx, int w, int h) {
    Planes p(w, h);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                             0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[] = {bgrx.data()};
    const int src_stride[] = {w * 4};
    std::uint8_t* dst[] = {p.y.data(), p.u.data(), p.v.data()};
    const int dst_stride[] = {w, w / 2, w / 2};
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    sws_freeContext(sws);
    return p;
}

int largest_gap(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int gap = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        gap = std::max(gap, std::abs(int{a[i]} - int{b[i]}));
    return gap;
}

TEST(Conversion, GivesTheScalersPlanesToARoundingStep) {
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
    const Planes expected = with_scaler(bgrx, w, h);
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

} // namespace
} // namespace vexlo::platform::media
