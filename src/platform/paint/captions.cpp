/*
 * Draws captions straight onto YUV 4:2:0 pictures. create() sets up the font for one picture size;
 * draw() renders a line with Pango and Cairo when its index differs from the last one, turns it
 * into integer add and keep terms, and blends those into the three planes. Further pictures with
 * the same index cost only the blend. The terms, rectangle and box are shared state that belongs
 * to the last prepared line, so one painter must not draw on two threads at once, and its pictures
 * must have the size given to create().
 */
#include "platform/paint/captions.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <glib.h>
#include <optional>
#include <pango/pangocairo.h>
#include <string>
#include <vector>

namespace vexlo::platform::paint {

namespace {

// The system's interface font, then the fonts Debian installs with the desktop.
constexpr const char* kFontFamilies = "system-ui,Noto Sans,DejaVu Sans";
constexpr double kLayoutWidth = 0.84; // of the picture width
constexpr double kBoxOpacity = 0.78;

struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using ContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The smallest rectangle with even corners that holds [left, right) × [top, bottom), within
// the picture: chroma samples cover 2 × 2 pixels, so the blend works in whole samples.
Rect even_rect(double left, double top, double right, double bottom, int width, int height) {
    // Clearing the lowest bit rounds down to even: a left edge of 13.4 becomes 13, then 12.
    int x0 = std::clamp(static_cast<int>(std::floor(left)) & ~1, 0, width);
    int y0 = std::clamp(static_cast<int>(std::floor(top)) & ~1, 0, height);
    // Rounds up to even: 20.2 becomes 21, then 22, while 20 stays 20. An odd last column is left
    // out, so a picture 1919 wide is blended up to 1918 at most.
    int x1 = std::clamp((static_cast<int>(std::ceil(right)) + 1) & ~1, x0, width & ~1);
    int y1 = std::clamp((static_cast<int>(std::ceil(bottom)) + 1) & ~1, y0, height & ~1);
    return {x0, y0, x1 - x0, y1 - y0};
}

void rounded_rectangle(cairo_t* cr, double left, double top, double right, double bottom, double radius) {
    // A radius over half a side would make the corners overlap; a low box gets round ends instead.
    radius = std::min({radius, (right - left) / 2, (bottom - top) / 2});
    // Without a new sub-path the first arc would be joined by a line to any current point.
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - radius, top + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, left + radius, bottom - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

// create() fills in the settings at the top once. The fields from `index` on are a cache of the
// last prepared line, which draw() blends and last_box() reports.
struct CaptionPainter::State {
    int width = 0, height = 0;
    CaptionStyle style;
    double font_size = 10;
    ContextPtr context;
    FontDescriptionPtr font;

    // The caption of line `index` as blend terms over `rect`: each sample becomes
    // (add + keep × sample + 128) >> 8, i.e. the caption's premultiplied colour over what is there.
    std::optional<std::size_t> index;
    // In picture pixels, with even corners and sizes, so halving them gives the exact place in the
    // chroma planes.
    Rect rect;
    CaptionBox box;
    std::vector<std::uint16_t> luma_add, luma_keep;       // rect.width × rect.height
    std::vector<std::uint16_t> u_add, v_add, chroma_keep; // a quarter of that

    // Lays out and draws `text` into a small image of its rectangle, then turns that into blend terms.
    void prepare(std::string_view text) {
        // Pango needs valid UTF-8, so bad bytes are replaced first. The copy also ends in a zero,
        // which the length of -1 below relies on; the layout keeps its own copy, so this one can
        // be freed.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        LayoutPtr layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_width(layout.get(), static_cast<int>(kLayoutWidth * width * PANGO_SCALE));
        // Breaks between words, and inside a word only when it is too long for a line.
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
        pango_layout_set_text(layout.get(), valid, -1); // plain text: spoken words are never markup
        g_free(valid);
        PangoRectangle ink, logical;
        // Ink is what the glyphs cover, logical the space the lines take up. The box height comes
        // from the logical one, so a text without descenders gets as high a box as one with them.
        pango_layout_get_pixel_extents(layout.get(), &ink, &logical);

        const double s = font_size, w = width, h = height;
        const double pad = 0.22 * s;
        const double box_height = 2 * pad + logical.height;
        const double margin = 0.06 * h;
        // At the bottom of a picture 1080 high, with a font size of 50 and a logical height of 60:
        // the padding is 11, the box 82 high, the margin 64.8, so y0 is 933.2.
        const double y0 = style.top ? margin : h - margin - box_height;
        // Centres the layout's full width; Pango centres each line within it.
        const double x0 = (w - kLayoutWidth * w) / 2;
        // The minimum of 1.5 pixels applies to fonts under about 21 pixels, whose outline would
        // otherwise be too thin to see.
        const double outline = std::max(0.07 * s, 1.5);

        // What gets drawn: the box, or the text widened by its outline; the text itself.
        double left = x0 + ink.x, right = x0 + ink.x + ink.width;
        double top = y0 + pad + ink.y, bottom = y0 + pad + ink.y + ink.height;
        if (style.outline) {
            left -= outline, right += outline, top -= outline, bottom += outline;
            // Nothing is painted for the box in this style; it is only what last_box() reports.
            box = {x0 + logical.x, y0, static_cast<double>(logical.width), box_height};
        } else {
            box = {x0 + logical.x - 0.5 * s, y0, logical.width + s, box_height};
            // Glyphs can reach beyond the box, so the rectangle has to hold both.
            left = std::min(left, box.left), right = std::max(right, box.left + box.width);
            top = std::min(top, box.top), bottom = std::max(bottom, box.top + box.height);
        }
        // One more pixel on each side leaves room for antialiased edges.
        rect = even_rect(left - 1, top - 1, right + 1, bottom + 1, width, height);
        luma_add.assign(static_cast<std::size_t>(rect.width) * rect.height, 0);
        // An add of 0 with a keep of 256 leaves a sample as it is: (256 × v + 128) >> 8 is v.
        luma_keep.assign(luma_add.size(), 256);
        u_add.assign(luma_add.size() / 4, 0);
        v_add.assign(u_add.size(), 0);
        chroma_keep.assign(u_add.size(), 256);
        // With no area to draw on, draw() blends zero rows.
        if (rect.width == 0 || rect.height == 0)
            return;

        // A new image surface is fully transparent, so pixels that nothing is drawn on keep the
        // picture.
        SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect.width, rect.height));
        CairoPtr cr(cairo_create(surface.get()));
        // From here on positions are in picture pixels, while the image holds just the rectangle.
        cairo_translate(cr.get(), -rect.x, -rect.y);
        pango_cairo_update_layout(cr.get(), layout.get());
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        if (style.outline) {
            const double offsets[8][2] = {{-1, 0},  {1, 0},  {0, -1}, {0, 1},
                                          {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
            // The outline is the text itself in black, moved to eight sides; the white text then
            // goes over the middle.
            for (const auto& [dx, dy] : offsets) {
                cairo_move_to(cr.get(), x0 + dx * outline, y0 + pad + dy * outline);
                pango_cairo_show_layout(cr.get(), layout.get());
            }
        } else {
            cairo_set_source_rgba(cr.get(), 0, 0, 0, kBoxOpacity);
            rounded_rectangle(cr.get(), box.left, box.top, box.left + box.width, box.top + box.height,
                              0.3 * s);
            cairo_fill(cr.get());
        }
        cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
        cairo_move_to(cr.get(), x0, y0 + pad);
        pango_cairo_show_layout(cr.get(), layout.get());
        // Cairo may still hold back drawing, so it must be flushed before the pixels are read
        // directly.
        cairo_surface_flush(surface.get());
        to_blend_terms(cairo_image_surface_get_data(surface.get()),
                       cairo_image_surface_get_stride(surface.get()));
    }

    // Premultiplied ARGB to BT.709 limited-range terms, luma per pixel and chroma per 2 × 2 block.
    void to_blend_terms(const unsigned char* data, int stride) {
        // ARGB32 pixels are whole 32-bit words with alpha in the top byte, whatever the byte
        // order. The stride counts bytes, so the row is found before the cast.
        auto pixel = [&](int x, int y) {
            return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
        };
        auto channel = [](std::uint32_t p, int shift) { return static_cast<double>((p >> shift) & 0xff); };
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                const std::uint32_t p = pixel(x, y);
                const double a = channel(p, 24), r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
                // The colours are already multiplied by alpha, so the black level of 16 has to be
                // scaled by it too. Opaque white gives 16 + 219 = 235, stored as 60160, which
                // still fits 16 bits.
                const double luma = a * 16 / 255 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219 / 255;
                const std::size_t at = static_cast<std::size_t>(y) * rect.width + x;
                luma_add[at] = static_cast<std::uint16_t>(std::lround(luma * 256));
                // What shows through is the rest of alpha in 256ths: 256 when transparent, 0 when
                // opaque, 56 at an alpha of 199.
                luma_keep[at] = static_cast<std::uint16_t>(std::lround((255 - a) * 256 / 255));
            }
        const int cw = rect.width / 2;
        for (int y = 0; y < rect.height / 2; ++y)
            for (int x = 0; x < cw; ++x) {
                // Averages the four pixels under one chroma sample. Because they are
                // premultiplied, a transparent pixel adds no colour of its own.
                double a = 0, r = 0, g = 0, b = 0;
                for (int i = 0; i < 4; ++i) {
                    const std::uint32_t p = pixel(2 * x + i % 2, 2 * y + i / 2);
                    a += channel(p, 24) / 4, r += channel(p, 16) / 4, g += channel(p, 8) / 4,
                        b += channel(p, 0) / 4;
                }
                // The weights of each row add up to zero, so greys leave just the neutral 128,
                // scaled by alpha.
                const double u = a * 128 / 255 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224 / 255;
                const double v = a * 128 / 255 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224 / 255;
                const std::size_t at = static_cast<std::size_t>(y) * cw + x;
                // A negative value would wrap round in the unsigned term.
                u_add[at] = static_cast<std::uint16_t>(std::lround(std::max(u, 0.0) * 256));
                v_add[at] = static_cast<std::uint16_t>(std::lround(std::max(v, 0.0) * 256));
                chroma_keep[at] = static_cast<std::uint16_t>(std::lround((255 - a) * 256 / 255));
            }
    }

    // The sum is worked out in int, so it can't overflow 16 bits; the 128 rounds to the nearest.
    // Black at an alpha of 199 has an add of 3196 and a keep of 56, so a sample of 235 becomes
    // (3196 + 13160 + 128) >> 8 = 64.
    static void blend(std::uint8_t* row, const std::uint16_t* add, const std::uint16_t* keep, int count) {
        for (int x = 0; x < count; ++x)
            row[x] = static_cast<std::uint8_t>((add[x] + keep[x] * row[x] + 128) >> 8);
    }
};

CaptionPainter::CaptionPainter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// State is complete only in this file, and moving or destroying a painter may have to destroy one,
// so these are defaulted here.
CaptionPainter::CaptionPainter(CaptionPainter&&) noexcept = default;
CaptionPainter& CaptionPainter::operator=(CaptionPainter&&) noexcept = default;
CaptionPainter::~CaptionPainter() = default;

Result<CaptionPainter> CaptionPainter::create(std::uint32_t width, std::uint32_t height,
                                              const CaptionStyle& style) {
    // Under 2 pixels there is no whole chroma sample to blend.
    if (width < 2 || height < 2 || width > 16384 || height > 16384)
        return fail("a caption can't be drawn on that picture");
    auto state = std::make_unique<State>();
    state->width = static_cast<int>(width);
    state->height = static_cast<int>(height);
    state->style = style;
    // The scale is a share of the picture's height: 0.05 gives 54 pixels at 1080, but at 144 the
    // 7.2 is raised to 10.
    state->font_size = std::max(static_cast<double>(style.scale) * height, 10.0);
    state->context.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    state->font.reset(pango_font_description_from_string(kFontFamilies));
    if (!state->context || !state->font)
        return fail("couldn't set up the caption font");
    pango_font_description_set_weight(state->font.get(), PANGO_WEIGHT_SEMIBOLD);
    // An absolute size is in pixels rather than points, so the screen's resolution setting doesn't
    // change it.
    pango_font_description_set_absolute_size(state->font.get(), state->font_size * PANGO_SCALE);
    // Grey antialiasing without hinting: a caption looks the same at every size and place.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(state->context.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_language(state->context.get(), pango_language_get_default());
    return CaptionPainter(std::move(state));
}

double CaptionPainter::font_size() const {
    return m_state->font_size;
}

// In picture pixels, before the rounding to even corners. It changes only when draw() prepares
// another line, and is a default box until the first.
CaptionBox CaptionPainter::last_box() const {
    return m_state->box;
}

// The index alone decides whether the text is laid out again: a changed text under the same index
// would still show the old one.
void CaptionPainter::draw(const Yuv420View& picture, std::size_t index, std::string_view text) {
    State& s = *m_state;
    // No index is set at first, so the first call prepares its line even for index 0.
    if (s.index != index) {
        s.prepare(text);
        // Set after prepare(), so a line whose preparation throws isn't taken for ready the next
        // time.
        s.index = index;
    }
    const Rect& r = s.rect;
    for (int y = 0; y < r.height; ++y)
        State::blend(picture.planes[0] + static_cast<std::size_t>(r.y + y) * picture.strides[0] + r.x,
                     &s.luma_add[static_cast<std::size_t>(y) * r.width],
                     &s.luma_keep[static_cast<std::size_t>(y) * r.width], r.width);
    const int cw = r.width / 2;
    for (int y = 0; y < r.height / 2; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * cw;
        const std::size_t row = static_cast<std::size_t>(r.y / 2 + y);
        // Both chroma planes share one set of keep terms, since alpha is the same for them.
        State::blend(picture.planes[1] + row * picture.strides[1] + r.x / 2, &s.u_add[at], &s.chroma_keep[at],
                     cw);
        State::blend(picture.planes[2] + row * picture.strides[2] + r.x / 2, &s.v_add[at], &s.chroma_keep[at],
                     cw);
    }
}

} // namespace vexlo::platform::paint
