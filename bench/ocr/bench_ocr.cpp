// Times text recognition of one screen-like picture through the program's own path (read the PNG,
// crop, compose onto white, recognise, tag), for comparison with the tesseract command line.
//
//     vexlo_bench_ocr render <picture.png>      writes the picture
//     vexlo_bench_ocr read <picture.png> <runs> prints one line "seconds words" per run
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <pango/pangocairo.h>

#include "snip/ocr.hpp"
#include "snip/picture.hpp"

namespace {

using namespace vexlo::snip;

// Draws a fixed page of text with Pango and Cairo and saves it as a PNG, or decodes a PNG and
// recognises its text while timing both steps. The first argument picks the mode, and the argument
// count must match it exactly. The modes share nothing but the file, so a picture has to exist
// before it can be read. Each timed run decodes the file again, which keeps that cost in every
// printed time.
constexpr int width_px = 1600;
constexpr int height_px = 900;

const char* const paragraphs[] = {
    "Release notes for the spring update",
    "The recorder now keeps the last thirty seconds of one screen in memory, and a shortcut saves them.",
    "Snips can be pinned on top of other windows, copied, saved as PNG or JPEG, and read as text.",
    "Send questions to support@example.com or call +1 (555) 010-4477 between nine and five.",
    "The update server at 203.0.113.42 answers on port 8443; mirrors follow within the hour.",
    "Known issues",
    "A window on another desktop can't be recorded until it is shown again.",
    "Transcripts of long recordings take about a tenth of their length on a recent processor.",
    "Microphones that appear while the bar is open show up the next time the menu opens.",
    "Captions are burnt into a copy; the original recording is never changed.",
};

int render(const char* path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px, height_px);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.98, 0.98, 0.97);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.12, 0.13, 0.15);
    double y = 30;
    for (const char* text : paragraphs) {
        // Byte length alone makes a heading: the 35-byte title and "Known issues" fall under 40,
        // the other paragraphs don't. A short paragraph added here would be drawn large too.
        const bool heading = std::strlen(text) < 40;
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
        // An absolute size is in device units, so the text is 28 or 17 pixels high in font size
        // whatever the font resolution; Pango counts in 1/PANGO_SCALE of a unit.
        pango_font_description_set_absolute_size(font, (heading ? 28 : 17) * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        // 1600 - 80 = 1520 pixels leaves a 40-pixel margin on both sides, as drawing starts at x =
        // 40.
        pango_layout_set_width(layout, (width_px - 80) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_text(layout, text, -1);
        cairo_move_to(cr, 40, y);
        pango_cairo_show_layout(cr, layout);
        int w = 0, h = 0;
        // The measured height includes wrapped lines, so the next paragraph starts below the whole
        // block.
        pango_layout_get_pixel_size(layout, &w, &h);
        y += h + (heading ? 24 : 14);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    // Cairo may hold pending drawing until a flush, which has to come before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    Picture picture = blank_picture(width_px, height_px);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < height_px; ++row)
        for (int x = 0; x < width_px; ++x) {
            const unsigned char* px = data + row * stride + x * 4; // B, G, R, unused
            // Source rows lie stride bytes apart, whereas the picture is addressed as packed rows
            // of 1600 * 4 = 6400 bytes; x = 2 in row 1 lands at byte 6408.
            unsigned char* out = picture.rgba.data() + (std::size_t(row) * width_px + x) * 4;
            out[0] = px[2], out[1] = px[1], out[2] = px[0], out[3] = 255;
        }
    // The pixel pointer belongs to the surface, so this waits until the copy is done.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    auto png = encode_png(picture);
    if (!png) {
        std::fprintf(stderr, "%s\n", png.error().c_str());
        return 1;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return 0;
}

// A failed run returns 1 after the lines of earlier runs are already out; a count of zero or less
// prints nothing and returns 0.
int read(const char* path, int runs) {
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto picture = decode_picture(path);
        if (!picture) {
            std::fprintf(stderr, "%s\n", picture.error().c_str());
            return 1;
        }
        auto result = read_text(*picture, Rect{0, 0, std::int32_t(picture->w), std::int32_t(picture->h)});
        // Taken before the result is checked and its words counted, so neither adds to the time.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            return 1;
        }
        std::size_t words = 0;
        for (const auto& line : result->lines)
            words += line.words.size();
        std::printf("%.6f %zu\n", took.count(), words);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "render") == 0)
        return render(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0)
        return read(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: vexlo_bench_ocr render <png> | read <png> <runs>\n");
    return 2;
}
