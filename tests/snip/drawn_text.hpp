#pragma once
// Test pictures of text: words drawn with Pango at known places, and where each word's ink
// ended up, for the tests that read text back.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "snip/picture.hpp"

namespace vexlo::snip::test {

// Text drawn with Pango at a known place, and where each of its words' ink ended up.
struct TextRow {
    std::string text;
    int size_px;
    int x, y;
    const char* font = "DejaVu Sans";
};

struct DrawnWord {
    std::string text;
    std::size_t row;
    double x, y, w, h;
};

struct Drawing {
    Picture picture;
    std::vector<DrawnWord> words;
};

struct Rgb {
    double r, g, b, a;
};

using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

inline LayoutPtr layout_of(cairo_t* cr, const std::string& text, int size_px, const char* family) {
    LayoutPtr layout(pango_cairo_create_layout(cr), g_object_unref);
    PangoFontDescription* font = pango_font_description_from_string(family);
    pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
}

inline Drawing draw(const std::vector<TextRow>& rows, int w, int h, Rgb background, Rgb ink) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, background.r, background.g, background.b, background.a);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Drawing out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TextRow& row = rows[r];
        LayoutPtr layout = layout_of(cr, row.text, row.size_px, row.font);
        cairo_set_source_rgba(cr, ink.r, ink.g, ink.b, ink.a);
        cairo_move_to(cr, row.x, row.y);
        pango_cairo_show_layout(cr, layout.get());
        const double baseline = pango_layout_get_baseline(layout.get()) / double(PANGO_SCALE);
        std::istringstream words(row.text);
        std::size_t from = 0;
        for (std::string word; words >> word;) {
            const std::size_t at = row.text.find(word, from);
            from = at + word.size();
            PangoRectangle pos;
            pango_layout_index_to_pos(layout.get(), static_cast<int>(at), &pos);
            LayoutPtr alone = layout_of(cr, word, row.size_px, row.font);
            PangoRectangle ink_rect;
            pango_layout_get_pixel_extents(alone.get(), &ink_rect, nullptr);
            const double shift = baseline - pango_layout_get_baseline(alone.get()) / double(PANGO_SCALE);
            out.words.push_back({word, r, row.x + pos.x / double(PANGO_SCALE) + ink_rect.x,
                                 row.y + shift + ink_rect.y, double(ink_rect.width),
                                 double(ink_rect.height)});
        }
    }
    cairo_surface_flush(surface);
    out.picture = blank_picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Cairo keeps premultiplied native-endian ARGB; the picture wants straight RGBA.
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            const std::uint32_t a = px >> 24;
            std::uint8_t* d = out.picture.rgba.data() + (std::size_t(y) * w + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = (px >> (16 - 8 * c)) & 0xFF;
                d[c] = a == 0
                           ? 0
                           : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
            }
            d[3] = static_cast<std::uint8_t>(a);
        }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

} // namespace vexlo::snip::test
