#pragma once
// Drawing the click ripples and the cursor highlight into a captured frame (32-bit BGRx,
// rows top to bottom) on the CPU.
#include <cstdint>
#include <optional>
#include <span>

#include "base/pixels.hpp"

namespace vexlo::platform::paint {

struct RippleMark {
    double x = 0, y = 0; // frame pixels
    double age = 0;      // 0 at the press, 1 at the end of its life
};

// Paints the highlight discs under `pointer` (when given), then each ripple in order.
// `frame` is BGRx; `frame_height` is the captured frame's height, which sets the scale of the marks.
void paint_click_marks(MutablePixelView frame, std::span<const RippleMark> ripples,
                       std::optional<RippleMark> pointer, int frame_height);

} // namespace vexlo::platform::paint
