#pragma once
// BGRx pictures to BT.709 limited-range 4:2:0 planes of the same size, in one pass.
#include <cstddef>
#include <cstdint>

namespace vexlo::platform::media {

struct YuvPlanes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    std::ptrdiff_t y_stride, u_stride, v_stride;
};

// Converts the picture's rows [top, bottom) (both even; the picture's width even). Luma per
// pixel; each chroma sample the average of the 2 × 2 pixels it covers, as FFmpeg's scaler
// makes it across (down, the scaler also weighs in the rows beyond: it differs only at an edge
// across the picture). A chroma row depends only on its own two luma rows, so converting some
// rows gives exactly what converting the whole picture gives there.
void bgrx_to_yuv420(const std::uint8_t* bgrx, std::ptrdiff_t stride, int width, int top, int bottom,
                    const YuvPlanes& out);

// The same without the processor-specific code (AVX2) that the one above takes where the
// processor has it; for the tests, which compare the two.
void bgrx_to_yuv420_plain(const std::uint8_t* bgrx, std::ptrdiff_t stride, int width, int top, int bottom,
                          const YuvPlanes& out);

} // namespace vexlo::platform::media
