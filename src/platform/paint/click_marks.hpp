#pragma once
// Drawing the click ripples and the cursor highlight into a captured frame (32-bit BGRx,
// rows top to bottom) on the CPU.
#include <cstdint>
#include <optional>
#include <span>

namespace vexlo::platform::paint {

struct RippleMark {
    double x = 0, y = 0; // frame pixels
    double age = 0;      // 0 at the press, 1 at the end of its life
};

struct FrameView {
    std::uint8_t* pixels = nullptr;
    int width = 0, height = 0, stride = 0; // stride in bytes
};

// Paints the highlight discs under `pointer` (when given), then each ripple in order.
// `picture_height` is the captured picture's height, which sets the scale of the marks.
void paint_click_marks(FrameView frame, std::span<const RippleMark> ripples,
                       std::optional<RippleMark> pointer, int picture_height);

} // namespace vexlo::platform::paint
