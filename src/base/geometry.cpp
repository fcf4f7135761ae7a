/*
 * Finds where rectangles overlap and cuts the strips under panels off a monitor's work area.
 * clear_of_panels clips each panel to the monitor with intersect, builds a candidate strip for
 * each monitor edge it touches and keeps what the thinnest leaves. Panels are taken in order, each
 * tested against the area left by earlier cuts.
 */
#include "base/geometry.hpp"

namespace vexlo {

Rect intersect(const Rect& a, const Rect& b) {
    Rect out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
    // Rectangles that merely touch, such as right 100 against left 100, count as apart.
    if (out.empty())
        return {};
    return out;
}

Rect clear_of_panels(Rect work, const Rect& bounds, const std::vector<Rect>& panels) {
    for (const Rect& panel : panels) {
        const Rect on = intersect(panel, bounds);
        if (on.empty() || intersect(on, work).empty())
            continue;
        // Each edge it lies along: how thick its strip is, against the monitor's size that way,
        // and the work area without it.
        struct Strip {
            std::int64_t thickness, of;
            Rect rest;
        };
        std::vector<Strip> strips;
        if (on.left == bounds.left)
            strips.push_back({on.right - std::int64_t{bounds.left},
                              bounds.width(),
                              {std::max(work.left, on.right), work.top, work.right, work.bottom}});
        if (on.right == bounds.right)
            strips.push_back({std::int64_t{bounds.right} - on.left,
                              bounds.width(),
                              {work.left, work.top, std::min(work.right, on.left), work.bottom}});
        if (on.top == bounds.top)
            strips.push_back({on.bottom - std::int64_t{bounds.top},
                              bounds.height(),
                              {work.left, std::max(work.top, on.bottom), work.right, work.bottom}});
        if (on.bottom == bounds.bottom)
            strips.push_back({std::int64_t{bounds.bottom} - on.top,
                              bounds.height(),
                              {work.left, work.top, work.right, std::min(work.bottom, on.top)}});
        auto thinnest = std::min_element(strips.begin(), strips.end(), [](const Strip& a, const Strip& b) {
            return a.thickness < b.thickness;
        });
        // A bar 1920 by 40 along the top of a 1920 by 1080 monitor touches three edges, with
        // strips of 1920, 1920 and 40: 40 wins and work.top becomes 40.
        if (thinnest != strips.end() && thinnest->thickness * 2 <= thinnest->of)
            work = thinnest->rest;
    }
    return work;
}

} // namespace vexlo
