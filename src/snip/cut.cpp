/*
 * Turns a pick on a snapshot into a cut, and a cut into its final picture. cut_snapshot chooses a
 * helper by the pick's kind; the helper fills in source, origin, crop and perhaps a mask, and
 * cut_snapshot then places the pointer. Crop, mask and pointer positions are all measured from the
 * source's top-left, while the origin is in desktop coordinates. No pixels are cropped or masked
 * until flatten_cut, which shifts everything again to be relative to the crop.
 */
#include "snip/cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace vexlo::snip {

namespace {

// The sizes are widened to 64 bits explicitly because a plain 32-bit argument would be ambiguous
// between the two clamp_i32 overloads.
Rect whole(const Picture& picture) {
    return {0, 0, clamp_i32(std::int64_t{picture.w}), clamp_i32(std::int64_t{picture.h})};
}

void offset_points(std::vector<PointF>& points, double dx, double dy) {
    for (auto& p : points)
        p.x += dx, p.y += dy;
}

// A window alone becomes its own source, with the frame's corner as origin; otherwise the source
// is the whole screen picture and the frame only decides the crop.
Result<Cut> cut_window(const Snapshot& snapshot, const ScreenGrab& screen, const CutPick& pick,
                       const WindowGrabber& grab_window) {
    auto found =
        std::ranges::find_if(snapshot.windows, [&](const SnapWindow& w) { return w.window == pick.window; });
    if (found == snapshot.windows.end())
        return fail("That window has gone.");
    const SnapWindow& window = *found;
    const double radius = 8 * pick.scale;
    Cut cut;
    if (pick.alone) {
        auto alone = grab_window(window.window);
        if (!alone)
            return fail(alone.error());
        cut.source = std::make_shared<const Picture>(std::move(*alone));
        cut.crop = whole(*cut.source);
        cut.origin_x = window.frame.left, cut.origin_y = window.frame.top;
        // The crop starts at 0,0 here, so the outline needs no shift. A maximized window keeps
        // square corners.
        if (!window.maximized)
            cut.mask = rounded_outline(cut.source->w, cut.source->h, radius);
        return cut;
    }
    // The qualified type holds edges (left, top, right, bottom), unlike this namespace's Rect of
    // x, y, w and h.
    const vexlo::Rect& s = screen.bounds;
    const vexlo::Rect& f = window.frame;
    cut.source = screen.picture;
    cut.origin_x = s.left, cut.origin_y = s.top;
    // Clips the frame to the screen. The size is measured from the clipped corner, so a frame from
    // -20 to 300 on a screen starting at 0 gives x = 0 and w = 300, not 320.
    const std::int64_t x = std::max<std::int64_t>(std::int64_t{f.left} - s.left, 0);
    const std::int64_t y = std::max<std::int64_t>(std::int64_t{f.top} - s.top, 0);
    const std::int64_t w = std::min<std::int64_t>(cut.source->w, std::int64_t{f.right} - s.left) - x;
    const std::int64_t h = std::min<std::int64_t>(cut.source->h, std::int64_t{f.bottom} - s.top) - y;
    cut.crop = {clamp_i32(x), clamp_i32(y), clamp_i32(w), clamp_i32(h)};
    // A frame that runs past the screen gets no mask: rounding the clipped rectangle would put
    // corners where the window really carries on.
    const bool inside = f.left >= s.left && f.top >= s.top && f.right <= s.right && f.bottom <= s.bottom;
    if (!window.maximized && inside) {
        cut.mask = rounded_outline(static_cast<double>(w), static_cast<double>(h), radius);
        offset_points(*cut.mask, static_cast<double>(x), static_cast<double>(y));
    }
    return cut;
}

Result<Cut> cut_free(const ScreenGrab& screen, const CutPick& pick) {
    if (pick.points.size() < 3)
        return fail("Draw around what you want to snip.");
    // Infinities let the first real coordinate replace both ends; NaN coordinates are skipped so
    // they can't disturb the box.
    const double inf = std::numeric_limits<double>::infinity();
    double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    for (const auto& p : pick.points) {
        if (!std::isnan(p.x))
            min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        if (!std::isnan(p.y))
            min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    // Rounds outwards so that partly covered pixels are included: x from 10.2 to 49.5 gives x0 =
    // 10 and w = 40. A flat line still gets a size of 1.
    const std::int64_t x0 = clamp_i32(std::floor(min_x)), y0 = clamp_i32(std::floor(min_y));
    const std::int64_t w = std::max<std::int64_t>(std::int64_t{clamp_i32(std::ceil(max_x))} - x0, 1);
    const std::int64_t h = std::max<std::int64_t>(std::int64_t{clamp_i32(std::ceil(max_y))} - y0, 1);
    Cut cut;
    cut.source = screen.picture;
    cut.origin_x = screen.bounds.left, cut.origin_y = screen.bounds.top;
    cut.crop = {clamp_i32(std::max<std::int64_t>(x0, 0)), clamp_i32(std::max<std::int64_t>(y0, 0)),
                clamp_i32(w), clamp_i32(h)};
    cut.mask = pick.points;
    return cut;
}

// Every screen on one picture over their bounding box; what no monitor covers stays transparent.
Cut cut_all(const Snapshot& snapshot) {
    std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
    std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
    for (const auto& s : snapshot.screens) {
        left = std::min<std::int64_t>(left, s.bounds.left), top = std::min<std::int64_t>(top, s.bounds.top);
        right = std::max<std::int64_t>(right, s.bounds.right),
        bottom = std::max<std::int64_t>(bottom, s.bounds.bottom);
    }
    Picture all = blank_picture(static_cast<std::uint32_t>(std::max<std::int64_t>(right - left, 1)),
                                static_cast<std::uint32_t>(std::max<std::int64_t>(bottom - top, 1)));
    // Screens at -1280..0 and 0..1920 make a picture 3200 wide, drawn at 0 and 1280. A screen
    // without a picture still counts towards the size but leaves its area blank.
    for (const auto& s : snapshot.screens)
        if (s.picture)
            blend_picture(all, *s.picture, clamp_i32(s.bounds.left - left), clamp_i32(s.bounds.top - top));
    Cut cut;
    cut.source = std::make_shared<const Picture>(std::move(all));
    cut.crop = whole(*cut.source);
    cut.origin_x = left, cut.origin_y = top;
    return cut;
}

Cut cut_rect(const ScreenGrab& screen, const CutPick& pick) {
    Cut cut;
    cut.source = screen.picture;
    cut.origin_x = screen.bounds.left, cut.origin_y = screen.bounds.top;
    cut.crop = {pick.x, pick.y, pick.w, pick.h};
    return cut;
}

} // namespace

// NaN has to be caught first: std::clamp would hand it through, and converting it to an integer is
// undefined. Infinities end at the limits, and fractions are cut towards zero, which is why
// cut_free applies floor and ceil itself.
std::int32_t clamp_i32(double v) {
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Each corner sweeps 90 degrees in steps of 15, both ends included; y grows downwards, so -90
// points up. For w = 100, h = 50, r = 8 the first corner runs from (92, 0) to (100, 8) and the
// next starts at (100, 42); the straight sides are simply the joins between corners.
std::vector<PointF> rounded_outline(double w, double h, double r) {
    struct Corner {
        double cx, cy, a0;
    };
    const Corner corners[] = {{w - r, r, -90}, {w - r, h - r, 0}, {r, h - r, 90}, {r, r, 180}};
    std::vector<PointF> points;
    for (const auto& c : corners)
        for (int k = 0; k < 7; ++k) {
            const double a = (c.a0 + 15.0 * k) * std::numbers::pi / 180.0;
            points.push_back({c.cx + r * std::cos(a), c.cy + r * std::sin(a)});
        }
    return points;
}

// The screen is looked up before the kind is considered, so pick.screen must be a valid index even
// for All.
Result<Cut> cut_snapshot(const Snapshot& snapshot, const CutPick& pick, const WindowGrabber& grab_window) {
    const ScreenGrab& screen = snapshot.screens[pick.screen];
    Result<Cut> cut =
        pick.kind == CutKind::Window ? cut_window(snapshot, screen, pick, grab_window)
        : pick.kind == CutKind::Free ? cut_free(screen, pick)
        : pick.kind == CutKind::All  ? Result<Cut>(cut_all(snapshot))
        : pick.kind == CutKind::Screen
            ? Result<Cut>(Cut{screen.picture, screen.bounds.left, screen.bounds.top, whole(*screen.picture)})
            : Result<Cut>(cut_rect(screen, pick));
    if (!cut)
        return cut;
    // The pointer is kept if any part of it overlaps the source, not the crop. With the origin at
    // 1920, a 24-wide pointer at 1910 gets px = -10 and stays, since 14 columns still show; at
    // 1896 it only touches the edge and is dropped.
    if (snapshot.cursor) {
        const std::int64_t px = snapshot.cursor_x - cut->origin_x, py = snapshot.cursor_y - cut->origin_y;
        if (px + snapshot.cursor->w > 0 && py + snapshot.cursor->h > 0 && px < cut->source->w &&
            py < cut->source->h) {
            cut->pointer = snapshot.cursor;
            cut->pointer_x = clamp_i32(px), cut->pointer_y = clamp_i32(py);
        }
    }
    return cut;
}

// The pointer is blended after masking, so the outline never trims it. A mask of fewer than three
// points encloses nothing and is ignored.
Picture flatten_cut(const Picture& source, const Rect& crop, const std::optional<std::vector<PointF>>& mask,
                    const Picture* pointer, std::int32_t pointer_x, std::int32_t pointer_y) {
    Picture flat = crop_picture(source, crop.x, crop.y, crop.w, crop.h);
    if (mask && mask->size() >= 3) {
        std::vector<PointF> outline = *mask;
        offset_points(outline, -crop.x, -crop.y);
        mask_picture(flat, outline);
    }
    if (pointer)
        blend_picture(flat, *pointer, clamp_i32(std::int64_t{pointer_x} - crop.x),
                      clamp_i32(std::int64_t{pointer_y} - crop.y));
    return flat;
}

} // namespace vexlo::snip
