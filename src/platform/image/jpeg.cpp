#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/image/codec.hpp"
#include "platform/image/shrink.hpp"

namespace vexlo::platform::image {

namespace {

// libjpeg's own working memory (a progressive file's coefficients) is capped, so a damaged header
// can't make it allocate without bound; more tightly for a thumbnail, which a progressive
// picture of a few screens still fits in.
constexpr long max_codec_memory_bytes = 1L << 30;
constexpr long max_thumb_codec_memory_bytes = 128L << 20;

// Pixel rows are allocated as they are decoded, in steps, so a file that claims a huge size but
// ends early fails before the whole picture is allocated.
constexpr std::uint64_t first_step_bytes = 64ull << 20;

// libjpeg reports failures by calling error_exit, which must not return: it longjmps back into
// the small functions below, none of which has a local object with a destructor.
struct ErrorJump {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    bool ended_early = false;
};

void jump_on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// Warnings stay out of the log. A file whose data ends early is damaged, whatever libjpeg paints
// in place of the missing rows; catching it at once also stops a header that claims a huge
// picture from having all its rows made up.
void note_warning(j_common_ptr info, int level) {
    auto* err = reinterpret_cast<ErrorJump*>(info->err);
    if (level < 0 && (err->mgr.msg_code == JWRN_JPEG_EOF || err->mgr.msg_code == JWRN_HIT_MARKER))
        err->ended_early = true;
}

ErrorJump& init_errors(ErrorJump& err) {
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_on_error;
    err.mgr.emit_message = note_warning;
    return err;
}

struct Reader {
    ErrorJump err;
    jpeg_decompress_struct info{};
    bool created = false;
    ~Reader() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

bool start_reading(Reader& r, std::FILE* file) {
    r.info.err = &init_errors(r.err).mgr;
    if (setjmp(r.err.jump))
        return false;
    jpeg_create_decompress(&r.info);
    r.created = true;
    r.info.mem->max_memory_to_use = max_codec_memory_bytes;
    jpeg_stdio_src(&r.info, file);
    jpeg_read_header(&r.info, TRUE);
    return true;
}

bool start_pixels(Reader& r) {
    if (setjmp(r.err.jump))
        return false;
    r.info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&r.info);
    return !r.err.ended_early;
}

// Picks libjpeg's smallest built-in scale (1/8, 1/4, 1/2) whose picture still holds at least
// `side` pixels on the sides that need it, so shrinking it further loses nothing visible.
bool pick_scale(Reader& r, std::uint32_t side) {
    if (setjmp(r.err.jump))
        return false;
    const std::uint32_t need_w = std::min<std::uint32_t>(side, r.info.image_width);
    const std::uint32_t need_h = std::min<std::uint32_t>(side, r.info.image_height);
    for (unsigned denom : {8u, 4u, 2u, 1u}) {
        r.info.scale_num = 1;
        r.info.scale_denom = denom;
        jpeg_calc_output_dimensions(&r.info);
        if (r.info.output_width >= need_w && r.info.output_height >= need_h)
            return true;
    }
    return true;
}

bool read_row(Reader& r, JSAMPROW row) {
    if (setjmp(r.err.jump))
        return false;
    return jpeg_read_scanlines(&r.info, &row, 1) == 1 && !r.err.ended_early;
}

bool finish_reading(Reader& r) {
    if (setjmp(r.err.jump))
        return false;
    jpeg_finish_decompress(&r.info);
    return !r.err.ended_early;
}

struct Writer {
    ErrorJump err;
    jpeg_compress_struct info{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~Writer() {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

bool write_all(Writer& wr, const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h) {
    wr.info.err = &init_errors(wr.err).mgr;
    if (setjmp(wr.err.jump))
        return false;
    jpeg_create_compress(&wr.info);
    wr.created = true;
    jpeg_mem_dest(&wr.info, &wr.buffer, &wr.size);
    wr.info.image_width = w;
    wr.info.image_height = h;
    wr.info.input_components = 3;
    wr.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&wr.info);
    jpeg_set_quality(&wr.info, 90, TRUE);
    jpeg_start_compress(&wr.info, TRUE);
    while (wr.info.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{wr.info.next_scanline} * w * 3);
        jpeg_write_scanlines(&wr.info, &row, 1);
    }
    jpeg_finish_compress(&wr.info);
    return true;
}

} // namespace

Result<Pixels> detail::read_jpeg(std::FILE* file, std::optional<std::uint32_t> thumb_side) {
    Reader r;
    if (!start_reading(r, file))
        return fail(cant_open_text);
    const std::uint64_t w = r.info.image_width;
    const std::uint64_t h = r.info.image_height;
    if (w == 0 || h == 0)
        return fail(cant_open_text);
    if (w * h > max_picture_pixels)
        return fail(too_large_text);
    if (thumb_side) {
        r.info.mem->max_memory_to_use = max_thumb_codec_memory_bytes;
        if (!pick_scale(r, *thumb_side) || !start_pixels(r) || r.info.output_components != 4)
            return fail(cant_open_text);
        const std::uint32_t ow = r.info.output_width, oh = r.info.output_height;
        Shrinker shrinker(ow, oh, *thumb_side, *thumb_side);
        std::vector<std::uint8_t> row(std::size_t{ow} * 4);
        while (r.info.output_scanline < oh) {
            const std::uint32_t y = r.info.output_scanline;
            if (!read_row(r, row.data()))
                return fail(cant_open_text);
            for (std::uint32_t x = 0; x < ow; ++x)
                shrinker.add(x, y, row.data() + std::size_t{x} * 4);
        }
        if (!finish_reading(r))
            return fail(cant_open_text);
        return shrinker.finish();
    }
    if (!start_pixels(r) || r.info.output_width != w || r.info.output_height != h ||
        r.info.output_components != 4)
        return fail(cant_open_text);

    Pixels pixels;
    pixels.w = static_cast<std::uint32_t>(w);
    pixels.h = static_cast<std::uint32_t>(h);
    const std::uint64_t stride = w * 4;
    const std::uint64_t total = stride * h;
    while (r.info.output_scanline < h) {
        const std::uint64_t used = std::uint64_t{r.info.output_scanline} * stride;
        if (used + stride > pixels.rgba.capacity())
            pixels.rgba.reserve(std::min(total, std::max(first_step_bytes, pixels.rgba.capacity() * 2)));
        pixels.rgba.resize(used + stride);
        if (!read_row(r, pixels.rgba.data() + used))
            return fail(cant_open_text);
    }
    if (!finish_reading(r))
        return fail(cant_open_text);
    return pixels;
}

Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                              std::uint32_t h) {
    if (w == 0 || h == 0 || rgba.size() != std::uint64_t{w} * h * 4)
        return fail("That picture is empty.");
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i) {
        const std::uint8_t a = rgba[i * 4 + 3];
        for (std::size_t c = 0; c < 3; ++c)
            rgb[i * 3 + c] = over_white(rgba[i * 4 + c], a);
    }
    Writer wr;
    if (!write_all(wr, rgb.data(), w, h))
        return fail("The picture couldn't be encoded as JPEG.");
    return std::vector<std::uint8_t>(wr.buffer, wr.buffer + wr.size);
}

} // namespace vexlo::platform::image
