#pragma once
// The X side of a snip's snapshot: every monitor's picture and the pointer's picture, read on
// the calling thread's own connection. Windows marked _VEXLO_NO_CAPTURE (the bar, the card) are
// left out of the pictures, as they are out of recordings. Any thread but the main one.
//
//     auto screens = grab_screens();     // RGBA, one per RandR monitor, in RandR's order
//     auto pointer = pointer_picture();  // none when hidden or wholly transparent
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "platform/x11/monitors.hpp"

namespace vexlo::platform::x11 {

struct ScreenPixels {
    Monitor monitor;
    std::vector<std::uint8_t> rgba; // w × h × 4 bytes, alpha 255
    std::uint32_t w = 0, h = 0;
};

// Every active monitor's picture; empty when RandR lists none. Fails with one sentence when the
// display can't be reached or a monitor can't be read.
[[nodiscard]] Result<std::vector<ScreenPixels>> grab_screens();

struct PointerPicture {
    std::vector<std::uint8_t> rgba; // w × h × 4 bytes, straight alpha
    std::uint32_t w = 0, h = 0;
    std::int32_t x = 0, y = 0;         // the picture's top-left in root pixels: the pointer less its hot spot
    std::int32_t hot_x = 0, hot_y = 0; // the hot spot inside the picture
};

// The pointer's picture from XFixes; none when it can't be read or is wholly transparent.
std::optional<PointerPicture> pointer_picture();

// XFixes hands the pointer as premultiplied ARGB, one value per long: this gives straight RGBA
// (a pixel with alpha 0 becomes all zeros), or none when every pixel is transparent.
std::optional<std::vector<std::uint8_t>> straight_rgba(std::span<const unsigned long> argb);

} // namespace vexlo::platform::x11
