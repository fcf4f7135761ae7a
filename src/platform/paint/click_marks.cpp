/*
 * Draws straight into the caller's pixels through a Cairo surface laid over them. The pointer's
 * two discs go in first, then the ripples in span order, so later marks cover earlier ones. Sizes
 * follow the captured frame's height, with 1080 as the unit.
 */
#include "platform/paint/click_marks.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <memory>

namespace vexlo::platform::paint {

namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

constexpr double kTwoPi = 6.283185307179586;

void disc(cairo_t* cr, double x, double y, double radius) {
    // Without a fresh path, Cairo would join any current point to the start of the arc by a line.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, radius, 0, kTwoPi);
}

} // namespace

void paint_click_marks(MutablePixelView frame, std::span<const RippleMark> ripples,
                       std::optional<RippleMark> pointer, int frame_height) {
    if (!frame.data || frame.width == 0 || frame.height == 0 || (ripples.empty() && !pointer))
        return;
    // BGRx in memory is Cairo's RGB24 on a little-endian machine.
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create_for_data(
        frame.data, CAIRO_FORMAT_RGB24, static_cast<int>(frame.width), static_cast<int>(frame.height),
        static_cast<int>(frame.stride_bytes)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return;
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));

    const double h = frame_height > 0 ? frame_height : 1080;
    // 2160 rows give 2, 1080 give 1; below 648 the floor of 0.6 holds.
    const double scale = std::max(h / 1080.0, 0.6);
    if (pointer) {
        cairo_set_source_rgba(cr.get(), 1.0, 0.84, 0.04, 0.16);
        disc(cr.get(), pointer->x, pointer->y, 34 * scale);
        cairo_fill(cr.get());
        cairo_set_source_rgba(cr.get(), 1.0, 0.84, 0.04, 0.28);
        disc(cr.get(), pointer->x, pointer->y, 24 * scale);
        cairo_fill(cr.get());
    }
    cairo_set_line_width(cr.get(), std::max(3 * h / 1080.0, 2.0));
    for (const auto& ripple : ripples) {
        // The cube makes growth fast at first: at scale 1 the radius is 14 at age 0, 36.75 at 0.5
        // and 40 at 1, while both alphas fade linearly to 0.
        const double r = 1 - ripple.age;
        const double radius = (14 + 26 * (1 - r * r * r)) * scale;
        cairo_set_source_rgba(cr.get(), 1.0, 0.23, 0.19, 0.28 * r);
        disc(cr.get(), ripple.x, ripple.y, radius);
        cairo_fill(cr.get());
        cairo_set_source_rgba(cr.get(), 1.0, 0.23, 0.19, 0.9 * r);
        // The fill consumed the path, so the outline needs it again.
        disc(cr.get(), ripple.x, ripple.y, radius);
        cairo_stroke(cr.get());
    }
    cairo_surface_flush(surface.get());
}

} // namespace vexlo::platform::paint
