#include <csetjmp>

#include <png.h>

#include "platform/image/codec.hpp"
#include "platform/image/shrink.hpp"

namespace vexlo::platform::image {

namespace {

// Deflate never expands more than 1032 times, so a PNG whose pixels would need more than that
// from the bytes of the file is damaged; it is refused before its pixels are allocated.
constexpr std::uint64_t max_deflate_ratio = 1032;

// libpng reports failures by longjmp. Only the small functions below call setjmp, and none of
// them has a local object with a destructor.
void quiet_warning(png_structp, png_const_charp) {}
void jump_on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadState() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, quiet_warning);
        if (png)
            info = png_create_info_struct(png);
    }
    ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    ReadState(const ReadState&) = delete;
    ReadState& operator=(const ReadState&) = delete;
};

bool read_header(ReadState& s, std::FILE* file) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, file);
    png_read_info(s.png, s.info);
    return true;
}

enum class Passes { Merged, Apart };

// Asks libpng for 8-bit RGBA whatever the file holds: palettes and low bit depths expanded,
// transparency chunks turned into alpha, 16-bit scaled down, grey spread to RGB, alpha added.
// With Passes::Apart an interlaced picture comes as its seven small pictures, one after another.
bool set_rgba_output(ReadState& s, Passes passes) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_expand(s.png);
    png_set_scale_16(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
    if (passes == Passes::Merged)
        png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return true;
}

bool read_row(ReadState& s, png_bytep row) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_row(s.png, row, nullptr);
    return true;
}

bool read_end(ReadState& s) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_end(s.png, nullptr);
    return true;
}

// Reads the pixels one row at a time into the shrinker. An interlaced picture's passes are read
// apart and each pixel put where it belongs; libpng skips a pass that has no rows or columns.
bool read_shrunk(ReadState& s, std::uint32_t w, std::uint32_t h, Shrinker& shrinker) {
    const bool interlaced = png_get_interlace_type(s.png, s.info) == PNG_INTERLACE_ADAM7;
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const std::uint32_t rows = interlaced ? PNG_PASS_ROWS(h, pass) : h;
        const std::uint32_t cols = interlaced ? PNG_PASS_COLS(w, pass) : w;
        if (rows == 0 || cols == 0)
            continue;
        for (std::uint32_t r = 0; r < rows; ++r) {
            if (!read_row(s, row.data()))
                return false;
            const std::uint64_t y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            for (std::uint32_t c = 0; c < cols; ++c)
                shrinker.add(interlaced ? PNG_COL_FROM_PASS_COL(c, pass) : c, y,
                             row.data() + std::size_t{c} * 4);
        }
    }
    return read_end(s);
}

bool read_rows(ReadState& s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_image(s.png, rows);
    png_read_end(s.png, nullptr);
    return true;
}

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* out = nullptr;
    WriteState() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_error, quiet_warning);
        if (png)
            info = png_create_info_struct(png);
    }
    ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    WriteState(const WriteState&) = delete;
    WriteState& operator=(const WriteState&) = delete;
};

void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void no_flush(png_structp) {}

bool write_all(WriteState& s, std::uint32_t w, std::uint32_t h, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, s.out, append_bytes, no_flush);
    png_set_IHDR(s.png, s.info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    png_write_image(s.png, rows);
    png_write_end(s.png, nullptr);
    return true;
}

} // namespace

Result<Pixels> detail::read_png(std::FILE* file, std::uint64_t file_bytes,
                                std::optional<std::uint32_t> thumb_side) {
    ReadState s;
    if (!s.png || !s.info)
        return fail(cant_open_text);
    if (!read_header(s, file))
        return fail(cant_open_text);

    const std::uint64_t w = png_get_image_width(s.png, s.info);
    const std::uint64_t h = png_get_image_height(s.png, s.info);
    const std::uint64_t bits =
        std::uint64_t{png_get_bit_depth(s.png, s.info)} * png_get_channels(s.png, s.info);
    if (w == 0 || h == 0)
        return fail(cant_open_text);
    if (w * h > max_picture_pixels)
        return fail(too_large_text);
    if (w * h * bits / 8 > file_bytes * max_deflate_ratio)
        return fail(cant_open_text);

    if (!set_rgba_output(s, thumb_side ? Passes::Apart : Passes::Merged) ||
        png_get_rowbytes(s.png, s.info) != w * 4)
        return fail(cant_open_text);
    if (thumb_side) {
        Shrinker shrinker(w, h, *thumb_side, *thumb_side);
        if (!read_shrunk(s, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), shrinker))
            return fail(cant_open_text);
        return shrinker.finish();
    }

    Pixels pixels;
    pixels.w = static_cast<std::uint32_t>(w);
    pixels.h = static_cast<std::uint32_t>(h);
    pixels.rgba.resize(w * h * 4);
    std::vector<png_bytep> rows(h);
    for (std::uint64_t y = 0; y < h; ++y)
        rows[y] = pixels.rgba.data() + y * w * 4;
    if (!read_rows(s, rows.data()))
        return fail(cant_open_text);
    return pixels;
}

Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                             std::uint32_t h) {
    if (w == 0 || h == 0 || rgba.size() != std::uint64_t{w} * h * 4)
        return fail("That picture is empty.");
    std::vector<std::uint8_t> out;
    WriteState s;
    s.out = &out;
    if (!s.png || !s.info)
        return fail("The picture couldn't be encoded as PNG.");
    std::vector<png_bytep> rows(h);
    for (std::uint64_t y = 0; y < h; ++y)
        rows[y] = const_cast<png_bytep>(rgba.data() + y * w * 4); // libpng does not write through it
    if (!write_all(s, w, h, rows.data()))
        return fail("The picture couldn't be encoded as PNG.");
    return out;
}

} // namespace vexlo::platform::image
