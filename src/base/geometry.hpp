#pragma once
// Rectangles and sizes in whole pixels, the same types in every layer: root-window pixels for
// monitors, windows and areas, a frame's own pixels for the parts cut out of it.
//
//     Rect monitor{0, 0, 1920, 1080};               // left, top, right, bottom
//     Rect window = Rect::at(100, 50, 640, 480);    // left, top, width, height
//     Rect shown = intersect(monitor, window);
#include <algorithm>
#include <cstdint>
#include <vector>

namespace vexlo {

// Right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    static constexpr Rect at(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
        return {x, y, x + width, y + height};
    }
    std::int64_t width() const { return std::int64_t{right} - left; }
    std::int64_t height() const { return std::int64_t{bottom} - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

// The part both cover; an empty rectangle at 0 when they don't meet.
Rect intersect(const Rect& a, const Rect& b);

// The part of a monitor's work area `work` that keeps clear of `panels` (root pixels): a panel that
// lies along an edge of the monitor's `bounds` is taken to reserve the strip it covers there, as
// a panel that reserves its strip does, so a window in the work area never lies over it. A panel
// along two edges (a tray in a corner) takes the thinner of its two strips. A panel along no
// edge, or whose strip would reach past the middle of the monitor, takes nothing.
Rect clear_of_panels(Rect work, const Rect& bounds, const std::vector<Rect>& panels);

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The primary monitor, one rule for every list of monitors: the first one the system marks
// primary (RandR's primary output), else the one whose top-left corner is at (0,0), else the
// first. `Monitor` has `Rect bounds` and `bool primary`, which comes in as the system's mark
// and goes out set on exactly one monitor when there are any.
template <typename Monitor> void settle_primary(std::vector<Monitor>& monitors) {
    auto marked = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    if (marked == monitors.end())
        marked = std::find_if(monitors.begin(), monitors.end(),
                              [](const Monitor& m) { return m.bounds.left == 0 && m.bounds.top == 0; });
    if (marked == monitors.end())
        marked = monitors.begin();
    for (auto it = monitors.begin(); it != monitors.end(); ++it)
        it->primary = it == marked;
}

} // namespace vexlo
