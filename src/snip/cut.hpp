#pragma once
// Cutting a snip out of a snapshot: a rectangle, a window with or without what covers it, a
// screen, all screens joined, or a freehand shape; and flattening a cut into its picture. Pure
// but for the grabber a window alone is asked from: any thread.
//
//     auto cut = cut_snapshot(snapshot, {.kind = CutKind::Rect, .x = 10, .y = 10, .w = 200, .h = 100}, grab);
//     Picture flat = flatten_cut(*cut->source, cut->crop, cut->mask, nullptr, 0, 0);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "snip/picture.hpp"
#include "snip/snapshot.hpp"

namespace vexlo::snip {

enum class CutKind { Rect, Window, Screen, All, Free };

// What was picked, on the snapshot's screen `screen` (the caller makes sure it exists).
struct CutPick {
    CutKind kind = CutKind::Rect;
    std::size_t screen = 0;
    std::int32_t x = 0, y = 0, w = 1, h = 1; // Rect: on that screen
    std::uint64_t window = 0;                // Window: the client window id
    bool alone = false;                      // Window: without what covers it
    std::vector<PointF> points;              // Free: the outline drawn on that screen
    double scale = 1.0;                      // the monitor's: a window's corners are 8 × scale round
};

// What a pick cuts: the source, where its top-left lies on the desktop, the crop and the mask,
// and the pointer's picture when it lies over the source.
struct Cut {
    SharedPicture source;
    std::int64_t origin_x = 0, origin_y = 0;
    Rect crop;
    std::optional<std::vector<PointF>> mask;
    SharedPicture pointer;
    std::int32_t pointer_x = 0, pointer_y = 0; // the pointer picture's top-left in the source
};

// The picture of one window alone, without what covers it.
using WindowGrabber = std::function<Result<Picture>(std::uint64_t window)>;

// Cuts the pick out of the snapshot. Fails with the sentence the user sees: a window that is
// gone, a freehand shape of fewer than three points, or the grabber's own failure.
[[nodiscard]] Result<Cut> cut_snapshot(const Snapshot& snapshot, const CutPick& pick,
                                       const WindowGrabber& grab_window);

// A rounded rectangle's outline of w × h with corners of radius r: 7 points per corner,
// clockwise from the top right.
std::vector<PointF> rounded_outline(double w, double h, double r);

// The finished picture of a cut: its crop, pixels outside its mask transparent, and `pointer`
// drawn in at (pointer_x, pointer_y) of the source when given.
Picture flatten_cut(const Picture& source, const Rect& crop, const std::optional<std::vector<PointF>>& mask,
                    const Picture* pointer, std::int32_t pointer_x, std::int32_t pointer_y);

// A number clamped into 32 bits; not a number gives 0.
std::int32_t clamp_i32(double v);
std::int32_t clamp_i32(std::int64_t v);

} // namespace vexlo::snip
