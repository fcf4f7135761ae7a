#pragma once
// Rectangles in root-window pixels, right and bottom exclusive.
#include <cstdint>

namespace vexlo::platform::x11 {

struct Bounds {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t width() const { return std::int64_t{right} - left; }
    std::int64_t height() const { return std::int64_t{bottom} - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Bounds&) const = default;
};

// The part both cover; an empty rectangle at 0 when they don't meet.
Bounds intersect(const Bounds& a, const Bounds& b);

} // namespace vexlo::platform::x11
