// The readers of pictures and of the snip store, which read what sits in the user's folders: PNG
// and JPEG files (whole and as thumbnails) and the store's entries, fed seeded mutations of real
// files. A mutated PNG gets its chunk checksums mended now and then, so the input reaches past
// libpng's checksum test into the pixels.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "generator.hpp"
#include "scratch.hpp"
#include "snip/picture.hpp"
#include "snip/store.hpp"

using namespace vexlo;
using test::fuzz::Generator;
using test::fuzz::shown;
namespace fs = std::filesystem;

namespace {

// As for the other readers, the sanitized build runs the first sixth of the inputs.
#ifdef VEXLO_SANITIZED
#define FUZZ_PICTURES FuzzPicturesSanitized
#else
#define FUZZ_PICTURES FuzzPictures
#endif

constexpr std::uint64_t kMaxPixels = 1ull << 26;
constexpr const char* kCantOpen = "That picture can't be opened.";
constexpr const char* kTooLarge = "That picture is too large to open.";

snip::Picture pattern(std::uint32_t w, std::uint32_t h) {
    snip::Picture p = snip::blank_picture(w, h);
    for (std::size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4 * 13);
    return p;
}

std::string bytes_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A paletted, interlaced PNG with transparency, written by libpng: the reader's other paths.
std::string interlaced_png(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 23, 11, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
        palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9),
                      static_cast<png_byte>(i * 5)};
        alpha[i] = static_cast<png_byte>(i * 17);
    }
    png_set_PLTE(png, info, palette, 16);
    png_set_tRNS(png, info, alpha, 16, nullptr);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(12);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < 11; ++y) {
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = static_cast<png_byte>(x * 37 + y * 11);
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return read_file(path);
}

// A progressive JPEG, written by libjpeg: its coefficients are held whole while it is read.
std::string progressive_jpeg(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 40;
    info.image_height = 24;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(40 * 3);
    while (info.next_scanline < 24) {
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<std::uint8_t>(x * 5 + info.next_scanline * 9);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return read_file(path);
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8 | static_cast<std::uint8_t>(s[at + 3]);
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Walks the chunks of a (mutated) PNG and writes every checksum that fits in the bytes anew.
void mend_checksums(std::string& png) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint64_t length = be32(png, at);
        if (at + 12 + length > png.size())
            return;
        const auto* data = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        put_be32(png, at + 8 + length,
                 static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(length + 4))));
        at += 12 + length;
    }
}

// A size the header may claim: small, near the limit, or past it.
std::uint32_t claimed_side(Generator& gen) {
    static const std::vector<std::uint32_t> sides = {0,    1,    2,     7,     144,    145,
                                                     8192, 8193, 32767, 65535, 100000, 0x7FFFFFFF};
    return gen.chance(50) ? gen.pick(sides) : static_cast<std::uint32_t>(gen.below(300));
}

} // namespace

// Whatever the bytes, a read gives a picture whose size matches its pixels and the limit, or one
// of the two sentences; a PNG's thumbnail is exactly its whole picture shrunk, and every thumbnail
// fits its square.
TEST(FUZZ_PICTURES, PngAndJpegFiles) {
    const fs::path dir = test::scratch_dir("fuzz-pictures");
    const std::vector<std::string> pngs = {bytes_of(*snip::encode_png(pattern(7, 5))),
                                           bytes_of(*snip::encode_png(pattern(200, 3))),
                                           interlaced_png(dir / "seed-i.png")};
    const std::vector<std::string> jpegs = {bytes_of(*snip::encode_jpeg(pattern(16, 16))),
                                            bytes_of(*snip::encode_jpeg(pattern(300, 9))),
                                            progressive_jpeg(dir / "seed-p.jpg")};
    Generator gen(0x9e7a11);
    int inputs = 0, read = 0;
    for (int i = 0; i < 3000 / vexlo::test::fuzz::kRuns; ++i) {
        const bool is_png = i % 2 == 0;
        std::string bytes = gen.mutate(gen.pick(is_png ? pngs : jpegs));
        if (is_png && bytes.size() >= 33 && gen.chance(30)) { // claim another size
            put_be32(bytes, 16, claimed_side(gen));
            put_be32(bytes, 20, claimed_side(gen));
        }
        if (is_png && gen.chance(70))
            mend_checksums(bytes);
        const fs::path path = dir / (is_png ? "in.png" : "in.jpg");
        write_file(path, bytes);
        ++inputs;
        auto whole = snip::decode_picture(path);
        for (std::uint32_t side : {144u, 5u}) {
            auto thumb = snip::decode_thumbnail(path, side);
            if (!thumb) {
                ASSERT_TRUE(thumb.error() == kCantOpen || thumb.error() == kTooLarge)
                    << thumb.error() << "\ninput: " << shown(bytes);
                continue;
            }
            ASSERT_TRUE(thumb->w >= 1 && thumb->h >= 1 && thumb->w <= side && thumb->h <= side)
                << shown(bytes);
            ASSERT_EQ(thumb->rgba.size(), std::size_t{thumb->w} * thumb->h * 4);
            if (whole && is_png) {
                ASSERT_EQ(thumb->rgba, snip::scale_picture(*whole, side, side).rgba)
                    << "input: " << shown(bytes);
            }
        }
        if (!whole) {
            ASSERT_TRUE(whole.error() == kCantOpen || whole.error() == kTooLarge)
                << whole.error() << "\ninput: " << shown(bytes);
            continue;
        }
        ++read;
        ASSERT_LE(std::uint64_t{whole->w} * whole->h, kMaxPixels);
        ASSERT_EQ(whole->rgba.size(), std::size_t{whole->w} * whole->h * 4) << "input: " << shown(bytes);
    }
    std::cout << "picture readers: " << inputs << " inputs, " << read << " read whole\n";
    fs::remove_all(dir);
}

// Whatever a store entry's two files hold, reading it back gives nothing or a canvas within the
// store's limits that holds the stored picture's size.
TEST(FUZZ_PICTURES, SnipStoreEntries) {
    const fs::path dir = test::scratch_dir("fuzz-store") / "snips";
    const snip::KeptSnip seed{.id = "E",
                              .doc = {{"v", 1}, {"crop", {{"x", 2}, {"y", 1}, {"w", 5}, {"h", 4}}}},
                              .source = std::make_shared<const snip::Picture>(pattern(12, 8)),
                              .scale = 1.25,
                              .crop = {2, 1, 5, 4},
                              .mask = std::vector<snip::PointF>{{2, 1}, {7, 1}, {4, 5}},
                              .pointer = std::make_shared<const snip::Picture>(pattern(3, 3)),
                              .pointer_x = 4,
                              .pointer_y = -1};
    ASSERT_TRUE(snip::keep_markup(dir, seed));
    const std::string json_seed = read_file(dir / "E.json"), png_seed = read_file(dir / "E.png");
    const auto json_value = nlohmann::json::parse(json_seed);
    Generator gen(0x5707e);
    int inputs = 0, loaded = 0;
    for (int i = 0; i < 2000 / vexlo::test::fuzz::kRuns; ++i) {
        std::string json_text = json_seed, png = png_seed;
        switch (i % 3) {
        case 0:
            json_text = gen.mutate(json_text);
            break;
        case 1:
            json_text = test::fuzz::dump(gen.mutate(json_value));
            break;
        default:
            png = gen.mutate(png);
            mend_checksums(png);
            break;
        }
        write_file(dir / "E.json", json_text);
        write_file(dir / "E.png", png);
        ++inputs;
        testing::internal::CaptureStderr(); // skipped entries are logged
        auto markup = snip::load_markup(dir, "E");
        testing::internal::GetCapturedStderr();
        if (!markup)
            continue;
        ++loaded;
        ASSERT_TRUE(markup->canvas) << "input: " << shown(json_text);
        const auto& canvas = *markup->canvas;
        ASSERT_TRUE(canvas.w >= 1 && canvas.h >= 1 && canvas.w <= snip::store_max_side &&
                    canvas.h <= snip::store_max_side);
        ASSERT_LE(std::uint64_t{canvas.w} * canvas.h * 4, snip::store_max_bytes);
        ASSERT_EQ(canvas.rgba.size(), std::size_t{canvas.w} * canvas.h * 4);
        if (markup->pointer) {
            ASSERT_EQ(markup->pointer->rgba.size(), std::size_t{markup->pointer->w} * markup->pointer->h * 4);
        }
    }
    std::cout << "snip store: " << inputs << " inputs, " << loaded << " entries read back\n";
    fs::remove_all(dir.parent_path());
}
