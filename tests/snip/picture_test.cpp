/*
 * Checks picture encoding, decoding, thumbnails and editing, plus reading a crop from JSON and
 * converting times to milliseconds. Tests that need files get their own temporary folder, write a
 * fixture there, pass its path to the decoder or saver, and compare pixels or the exact error
 * sentence. Fixtures come from a formula, from patching the headers of real encoded files, or
 * straight from libpng and libjpeg when a picture is too large to hold. Memory use is measured in
 * a forked child that reports back through its exit code. The editing tests work in memory, mostly
 * as tables of named cases, and the mask is also compared with a slow pixel-by-pixel version of
 * its rule.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include "snip/picture.hpp"
#include "snip/unix_time.hpp"

namespace vexlo::snip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The arguments run width, height, bytes, while the initialiser below puts the bytes first. The
// caller must pass w * h * 4 bytes, as nothing here checks the length.
Picture make_picture(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
    return Picture{std::move(rgba), w, h};
}

// A picture in which every pixel differs, with every alpha value from 0 to 255 present.
Picture test_pattern(std::uint32_t w, std::uint32_t h) {
    // Alpha of pixel k works out as 41k + 21 modulo 256: 21 for pixel 0, 62 for pixel 1. As 41 is
    // odd, any 256 pixels in a row run through each alpha value once; a smaller picture holds just
    // some of them.
    Picture p = blank_picture(w, h);
    for (std::size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4 * 13);
    // The bytes depend on the size alone, so two calls with the same size give equal pictures and
    // failures can be reproduced.
    return p;
}

// Gives each test an empty place for its files. The folder is made before the test body and
// removed with all its contents after it, so tests can leave files, links and FIFOs behind.
class PictureFiles : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The process id keeps test runs that go on at the same time apart, and the test name
        // keeps tests within one process apart.
        dir = std::filesystem::temp_directory_path() /
              ("vexlo-picture-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        auto path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // decoder can therefore read the complete file as soon as the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// The bitwise CRC-32 that PNG uses for its chunks, with the register starting at all ones and
// inverted at the end. It is worked out here without a table, since only a few header bytes pass
// through it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Each round shifts out one bit. 0 - (crc & 1) is all ones when that bit is set and zero
        // otherwise, so the polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Writes the most significant byte first, the order PNG uses for its integers: 8000 becomes 00 00
// 1F 40. Four bytes must be available at the pointer.
void put_be32(std::uint8_t* at, std::uint32_t v) {
    at[0] = std::uint8_t(v >> 24), at[1] = std::uint8_t(v >> 16), at[2] = std::uint8_t(v >> 8),
    at[3] = std::uint8_t(v);
}

// A real PNG whose header claims another size (the chunk checksum kept valid).
Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
    // A PNG starts with 8 signature bytes, then the IHDR chunk: length at 8, type at 12, 13 bytes
    // of data from 16, checksum at 29. Width and height are the first two data fields.
    Bytes png = *encode_png(test_pattern(4, 4));
    put_be32(png.data() + 16, w);
    put_be32(png.data() + 20, h);
    // The checksum covers the type and the data, 4 + 13 = 17 bytes, but not the length. It has to
    // be computed after both sizes are in place; with a stale one the file could be refused for
    // its checksum and the size would go untested.
    put_be32(png.data() + 29, crc32(png.data() + 12, 17));
    return png;
}

// A real JPEG whose frame header claims another size.
Bytes jpeg_claiming(std::uint16_t w, std::uint16_t h) {
    // The pixel data stays that of a 16 × 16 picture, so a decoder that believes the header runs
    // out of data.
    Bytes jpeg = *encode_jpeg(test_pattern(16, 16));
    // The search begins after the two-byte start marker, and the bound keeps the writes below,
    // which reach i + 8, inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // After the FF C0 marker come two length bytes and one precision byte, so height sits
            // at offset 5 and width at 7. JPEG stores height first, and has no checksum that needs
            // mending.
            jpeg[i + 5] = std::uint8_t(h >> 8), jpeg[i + 6] = std::uint8_t(h);
            jpeg[i + 7] = std::uint8_t(w >> 8), jpeg[i + 8] = std::uint8_t(w);
            break;
        }
    }
    return jpeg;
}

// An odd size makes a mix-up of width and height or a wrong row length show, and comparing the raw
// bytes also catches colour lost under low alpha.
TEST_F(PictureFiles, PngRoundTripIsBitExactWithAlpha) {
    const Picture original = test_pattern(37, 23);
    auto png = encode_png(original);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_picture(write("a.png", *png));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->w, 37u);
    EXPECT_EQ(back->h, 23u);
    EXPECT_EQ(back->rgba, original.rgba);
}

TEST_F(PictureFiles, JpegIsCompositedOnWhite) {
    // Left half: opaque dark blue; right half: transparent red, which must come out white.
    Picture p = blank_picture(32, 16);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            // Four bytes a pixel, rows packed with no padding: the pixel at x, y starts at (y *
            // width + x) * 4. The same formula is used for every probe in these tests.
            std::uint8_t* px = p.rgba.data() + (y * 32 + x) * 4;
            if (x < 16)
                px[0] = 20, px[1] = 30, px[2] = 140, px[3] = 255;
            else
                px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 0;
        }
    auto jpeg = encode_jpeg(p);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto back = decode_picture(write("a.jpg", *jpeg));
    ASSERT_TRUE(back) << back.error();
    // JPEG is lossy, so each colour may be off by 6. Alpha must be exactly 255, because JPEG
    // carries none and the decoder has to fill it in.
    auto near = [](const std::uint8_t* px, int r, int g, int b) {
        return std::abs(px[0] - r) <= 6 && std::abs(px[1] - g) <= 6 && std::abs(px[2] - b) <= 6 &&
               px[3] == 255;
    };
    // The probes are in row 8 at columns 4 and 28, both well away from the border at column 16,
    // where compression may blend the two halves.
    EXPECT_TRUE(near(back->rgba.data() + (8 * 32 + 4) * 4, 20, 30, 140));
    EXPECT_TRUE(near(back->rgba.data() + (8 * 32 + 28) * 4, 255, 255, 255));
}

TEST_F(PictureFiles, PalettedPngGivesStraightRgba) {
    // 2 × 2, palette red, green, blue with transparency 255, 128, 0; rows [red green] [blue red].
    const Bytes png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                       0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x03, 0x00, 0x00,
                       0x00, 0x45, 0x68, 0xfd, 0x16, 0x00, 0x00, 0x00, 0x09, 0x50, 0x4c, 0x54, 0x45, 0xff,
                       0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x2d, 0x4a, 0xcd, 0x8a, 0x00, 0x00,
                       0x00, 0x03, 0x74, 0x52, 0x4e, 0x53, 0xff, 0x80, 0x00, 0x7f, 0x6d, 0x68, 0x78, 0x00,
                       0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x64, 0x60,
                       0x62, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x04, 0xc6, 0x88, 0x7c, 0xf8, 0x00, 0x00, 0x00,
                       0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    auto back = decode_picture(write("p.png", png));
    ASSERT_TRUE(back) << back.error();
    // Straight means colour is not multiplied by alpha. Green at alpha 128 stays 255 rather than
    // 128, and blue keeps its 255 even at alpha 0.
    EXPECT_EQ(back->rgba, (Bytes{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 0, 0, 255}));
}

// Two sentences are told apart: one for files that can't be read, one for pictures past the size
// limit. The patched headers show that the limit is judged from the claimed size, since their
// pixel data would fail in any case.
TEST_F(PictureFiles, UnreadableFilesAreRefused) {
    Bytes png = *encode_png(test_pattern(40, 40));
    Bytes jpeg = *encode_jpeg(test_pattern(40, 40));
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"text.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "That picture can't be opened."},
        {"empty.png", Bytes{}, "That picture can't be opened."},
        {"cut.png", Bytes(png.begin(), png.begin() + png.size() / 2), "That picture can't be opened."},
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "That picture can't be opened."},
        {"huge.png", png_claiming(100000, 100000), "That picture is too large to open."},
        {"huge.jpg", jpeg_claiming(65500, 65500), "That picture is too large to open."},
        {"32767.png", png_claiming(32767, 32767), "That picture is too large to open."},
        // Sizes within the limit that the few bytes of the file can't hold: refused without
        // allocating the picture first.
        {"claims-big.png", png_claiming(8000, 8000), "That picture can't be opened."},
        {"claims-big.jpg", jpeg_claiming(8000, 8000), "That picture can't be opened."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode_picture(write(c.name, c.bytes));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    auto missing = decode_picture(dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "That picture can't be opened.");
    // Opening a folder for reading can succeed on Unix, so a check of the open call alone would
    // not be enough. Only the refusal is checked here, not its wording.
    EXPECT_FALSE(decode_picture(dir)); // a folder
    // A FIFO (a blocking open would wait for a writer for good) and a link planted at the name.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    // The link leads to a valid picture, so a refusal can only come from its being a link and not
    // from the content.
    std::filesystem::create_symlink(write("real.png", png), dir / "link.png");
    for (const char* name : {"fifo.png", "link.png"}) {
        SCOPED_TRACE(name);
        auto whole = decode_picture(dir / name);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), "That picture can't be opened.");
        // Thumbnails are asked for as well, so both ways into the decoder must turn these names
        // down.
        auto thumb = decode_thumbnail(dir / name, 144);
        ASSERT_FALSE(thumb);
        EXPECT_EQ(thumb.error(), "That picture can't be opened.");
    }
}

// A file that is missing or can't be opened gives an empty result, not an error, so callers that
// depend on the content have to check the size.
Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(PictureFiles, SaveImagePicksTheFormatByExtensionAndReplacesAtomically) {
    // Left half opaque red, right half fully transparent green (JPEG blurs colour across a few
    // pixels, so the halves are wide).
    Picture two = blank_picture(32, 16);
    for (std::size_t i = 0; i < two.rgba.size(); i += 4) {
        // i / 4 is the pixel number and its remainder by 32 the column, so columns 0 to 15 are the
        // left half in every row.
        const bool left = (i / 4) % 32 < 16;
        two.rgba[i] = left ? 255 : 0;
        two.rgba[i + 1] = left ? 0 : 255;
        two.rgba[i + 3] = left ? 255 : 0;
    }
    // Only the leading bytes that tell the formats apart. The name decides nothing in this check,
    // so a JPEG written under a PNG name would be noticed.
    const Bytes png_signature{0x89, 'P', 'N', 'G'};
    const Bytes jpeg_signature{0xFF, 0xD8, 0xFF};
    const struct {
        const char* name;
        bool jpeg;
    } cases[] = {{"a.png", false}, {"b.JPEG", true}, {"c.Jpg", true},
                 {"d.jpg", true},  {"e.bmp", false}, {"no extension", false}};
    // The extension counts whatever its letter case, and both an unknown extension and none at all
    // give PNG.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        ASSERT_TRUE(save_image(path, two));
        const Bytes bytes = read_bytes(path);
        const Bytes& signature = c.jpeg ? jpeg_signature : png_signature;
        // Must come before the comparison below, which reads as many bytes as the signature has
        // and would run past the end of a shorter file.
        ASSERT_GE(bytes.size(), signature.size());
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin()));
        // The temporary file is named after the stem, so a.png and a.jpg both go through a.part.
        // Once saving has succeeded it must be gone.
        EXPECT_FALSE(std::filesystem::exists(dir / (path.stem().string() + ".part")));
        auto back = decode_picture(path);
        ASSERT_TRUE(back) << back.error();
        if (c.jpeg) { // transparent comes out white
            const std::uint8_t* px = back->rgba.data() + (8 * 32 + 28) * 4;
            EXPECT_GT(px[0], 240);
            EXPECT_GT(px[1], 240);
            EXPECT_GT(px[2], 240);
        } else {
            // The whole buffer is compared, so the green under the transparent half must survive
            // in PNG too.
            EXPECT_EQ(back->rgba, two.rgba);
        }
    }

    // Saving over a file replaces it.
    const auto path = dir / "a.png";
    // The loop above left a 32 × 16 picture under this name. A much smaller one would show
    // leftovers if the old file were overwritten in place without being cut short.
    const Picture other = test_pattern(3, 3);
    ASSERT_TRUE(save_image(path, other));
    EXPECT_EQ(decode_picture(path)->rgba, other.rgba);

    // A picture that can't be encoded leaves the old file and no .part.
    const Bytes before = read_bytes(path);
    // One name already exists and the other doesn't: the first must keep its bytes, the second
    // must not appear. Picture{} has no pixels, which makes encoding fail for both formats.
    for (const char* name : {"a.png", "a.jpg"}) {
        SCOPED_TRACE(name);
        auto failed = save_image(dir / name, Picture{});
        ASSERT_FALSE(failed);
        EXPECT_FALSE(failed.error().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "a.part"));
    }
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.jpg"));

    // A folder that can't be written gives a sentence, and nothing is left behind.
    auto nowhere = save_image(dir / "a.png" / "b.png", other);
    ASSERT_FALSE(nowhere);
    EXPECT_FALSE(nowhere.error().empty());
}

// Writes a PNG row by row with libpng, so a fixture of any size costs only one row of memory.
// `grey` gives the rows of a 1-bit grey picture; otherwise the picture is `rgba`.
void write_png(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, bool interlaced,
               const Picture* rgba) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // ASSERT macros need a function that returns void. A failure here ends this helper alone, not
    // the test that called it.
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, rgba ? 8 : 1, rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // An Adam7 file is written in 7 passes. With this handling switched on, libpng wants all the
    // full rows again in each pass and picks out the pixels that belong to it.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    // Eight pixels fit in a byte and a partial byte counts whole: 32767 pixels take 4096 bytes.
    // The same row is repeated all the way down, so even huge pictures compress to small files.
    std::vector<std::uint8_t> grey_row((w + 7) / 8, 0x5A);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < h; ++y)
            png_write_row(png, rgba ? rgba->rgba.data() + std::size_t{y} * w * 4 : grey_row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Writes a flat grey JPEG row by row with libjpeg.
void write_jpeg(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // The error handler has to be set before the compressor is created, as creation can already
    // report errors through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that must be set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(w, 90);
    // The library moves next_scanline on as it takes rows, so the loop needs no counter of its
    // own.
    while (info.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Finds a line such as "VmHWM:", then a tab, then "1234 kB". The key must include its colon; one
// more character is skipped for the tab, and stol passes over the padding and stops before the
// unit. Gives -1 if no line starts with the key.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key))
            return std::stol(line.substr(std::strlen(key) + 1));
    return -1;
}

// Runs `fn` in a child process of its own, so that nothing this process did before counts, and
// gives how far the peak of the child's resident memory rose meanwhile, in MiB; none when `fn`
// answered wrong.
std::optional<int> peak_growth_mib(const std::function<bool()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Writing 5 resets the recorded peak to what is resident now. Without it the child would
        // start from the peak inherited from the parent, and growth below that would not show.
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const long before = status_kib("VmHWM:");
        const bool right = fn();
        const long grown = (status_kib("VmHWM:") - before) / 1024;
        // An exit code has only 8 bits, so growth is limited to 0 to 250 and 255 is kept for a
        // wrong answer. _Exit leaves without running exit handlers or flushing buffers copied from
        // the parent, which would otherwise print test output twice.
        std::_Exit(right ? static_cast<int>(std::clamp<long>(grown, 0, 250)) : 255);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal, as in a crash, counts like a wrong answer and gives no figure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return std::nullopt;
    return WEXITSTATUS(status);
}

// A thumbnail is the same picture as the whole one shrunk, however the file lays out its pixels.
TEST_F(PictureFiles, ThumbnailsAreTheWholePictureShrunk) {
    const Picture original = test_pattern(301, 157);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const auto path = dir / (interlaced ? "i.png" : "p.png");
        write_png(path, original.w, original.h, interlaced, &original);
        auto whole = decode_picture(path);
        ASSERT_TRUE(whole) << whole.error();
        // Confirms the fixture itself first, so that a mismatch further down points to the
        // thumbnail code and not to the file.
        ASSERT_EQ(whole->rgba, original.rgba);
        // The sides cover mild and strong shrinking, plus 1000, which is larger than the picture.
        // The result must match scale_picture byte for byte, so a change to the rounding in one
        // has to be made in the other.
        for (std::uint32_t side : {144u, 64u, 7u, 1000u}) {
            SCOPED_TRACE(side);
            auto thumb = decode_thumbnail(path, side);
            ASSERT_TRUE(thumb) << thumb.error();
            const Picture expected = scale_picture(original, side, side);
            EXPECT_EQ(thumb->w, expected.w);
            EXPECT_EQ(thumb->h, expected.h);
            EXPECT_EQ(thumb->rgba, expected.rgba);
        }
    }
    // JPEG is decoded at a reduced scale first: its thumbnail has the same size and, for a flat
    // picture, the same colour.
    write_jpeg(dir / "flat.jpg", 1200, 500);
    // The longer side becomes 144 and the other follows: 500 * 144 / 1200 = 60.
    auto thumb = decode_thumbnail(dir / "flat.jpg", 144);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->w, 144u);
    EXPECT_EQ(thumb->h, 60u);
    for (std::size_t i = 0; i < thumb->rgba.size(); i += 4)
        ASSERT_TRUE(std::abs(thumb->rgba[i] - 90) <= 2 && thumb->rgba[i + 3] == 255) << i;
}

// Small files that claim huge pictures: anything past the limit is refused before a byte of
// pixels is made, and a thumbnail of a large picture holds no more than the thumbnail and a row,
// where the whole picture would take hundreds of megabytes.
TEST_F(PictureFiles, HugePicturesCostOnlyAThumbnailOrNothing) {
    const auto claims = dir / "32767.png";
    write_png(claims, 32767, 32767, false, nullptr); // about 130 KB
    write_png(dir / "20000.png", 20000, 20000, true, nullptr);
    write_png(dir / "8192.png", 8192, 8192, false, nullptr);
    write_png(dir / "8192i.png", 8192, 8192, true, nullptr);
    write_jpeg(dir / "8192.jpg", 8192, 8192);
    write_jpeg(dir / "9000.jpg", 9000, 9000);
    // The accepted files are 8192 pixels a side and the nearest refused one is 9000, so the limit
    // lies between the two. Plain, interlaced and JPEG files are all held to the same memory
    // bound.
    const struct {
        const char* name;
        bool refused;
    } cases[] = {
        {"32767.png", true}, {"20000.png", true},  {"9000.jpg", true},
        {"8192.png", false}, {"8192i.png", false}, {"8192.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        // The lambda runs in the child, so nothing it decodes reaches this process; only its true
        // or false and the memory figure come back.
        const auto grown = peak_growth_mib([&] {
            auto thumb = decode_thumbnail(path, 144);
            return c.refused ? !thumb && thumb.error() == "That picture is too large to open."
                             : thumb && thumb->w == 144 && thumb->h == 144;
        });
        ASSERT_TRUE(grown) << "the wrong answer";
        EXPECT_LT(*grown, 24) << "an 8192 × 8192 picture is 256 MiB whole";
        if (c.refused) {
            // A refused file costs nothing to open whole, so this can run in the test process
            // itself. The accepted ones are not decoded whole, which would take 256 MiB each.
            auto whole = decode_picture(path);
            ASSERT_FALSE(whole);
            EXPECT_EQ(whole.error(), "That picture is too large to open.");
        }
    }
}

// Each axis is clamped on its own: from -3 with width 5 the span ends at 2, leaving columns 0 and
// 1. A crop that misses on one axis has size 0 there but keeps its size on the other. The far
// offset plus the huge width is 4294967294, more than 32 bits with a sign can hold, so the sum
// needs a wider type.
TEST(Picture, CropClampsToThePicture) {
    const Picture p = test_pattern(10, 8);
    const struct {
        const char* name;
        std::int64_t x, y, w, h;
        std::uint32_t out_w, out_h;
        std::uint32_t first_x, first_y; // where the result's first pixel comes from
    } cases[] = {
        {"inside", 2, 3, 4, 2, 4, 2, 2, 3},
        {"whole", 0, 0, 10, 8, 10, 8, 0, 0},
        {"over the right and bottom", 7, 6, 10, 10, 3, 2, 7, 6},
        {"negative offset", -3, -2, 5, 4, 2, 2, 0, 0},
        {"wholly outside", 20, 20, 5, 5, 0, 0, 0, 0},
        {"right of it, rows kept", 20, 0, 5, 5, 0, 5, 0, 0},
        {"wholly above and left", -20, -20, 5, 5, 0, 0, 0, 0},
        {"zero width", 2, 2, 0, 5, 0, 5, 0, 0},
        {"negative width", 5, 2, -3, 5, 0, 5, 0, 0},
        {"far offset, huge width", 2147483647, 0, 2147483647, 8, 0, 8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture out = crop_picture(p, c.x, c.y, c.w, c.h);
        ASSERT_EQ(out.w, c.out_w);
        ASSERT_EQ(out.h, c.out_h);
        // Checked before the loops so that indexing stays inside the buffer. An empty crop has no
        // bytes, and the loops then do nothing.
        ASSERT_EQ(out.rgba.size(), std::size_t{c.out_w} * c.out_h * 4);
        for (std::uint32_t y = 0; y < out.h; ++y)
            for (std::uint32_t x = 0; x < out.w; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(out.rgba[(y * out.w + x) * 4 + k],
                              p.rgba[((c.first_y + y) * p.w + c.first_x + x) * 4 + k]);
    }
}

// Draws one character a pixel and one line a row, with # for any alpha above 0. Faint and opaque
// pixels look alike, so this shows where something was drawn, not how strongly.
std::string alpha_map(const Picture& p) {
    std::string map;
    for (std::uint32_t y = 0; y < p.h; ++y) {
        for (std::uint32_t x = 0; x < p.w; ++x)
            map += p.rgba[(y * p.w + x) * 4 + 3] ? '#' : '.';
        map += '\n';
    }
    return map;
}

// A pixel is judged by its centre. In the triangle's top row, at y 0.5, the slanted edge is at x
// 4.5, exactly the centre of the last pixel, which is out. In the top row of the crossed outline
// the spans are 0 to 0.5 and 4.5 to 5: the centre at 0.5 is out and the one at 4.5 in, so a span
// includes its left end but not its right.
TEST(Picture, MaskClearsAlphaOutsideTheOutline) {
    const struct {
        const char* name;
        std::vector<PointF> outline;
        const char* map;
    } cases[] = {
        {"square", {{1, 1}, {4, 1}, {4, 4}, {1, 4}}, ".....\n.###.\n.###.\n.###.\n.....\n"},
        {"triangle", {{0, 0}, {5, 0}, {0, 5}}, "####.\n###..\n##...\n#....\n.....\n"},
        {"crossed outline, even-odd",
         {{0, 0}, {5, 5}, {5, 0}, {0, 5}},
         "....#\n#..##\n#####\n#..##\n....#\n"},
        {"outline beyond the picture",
         {{-10, -10}, {20, -10}, {20, 20}, {-10, 20}},
         "#####\n#####\n#####\n#####\n#####\n"},
        {"two points change nothing", {{0, 0}, {1, 1}}, "#####\n#####\n#####\n#####\n#####\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p = blank_picture(5, 5);
        for (std::size_t i = 0; i < p.rgba.size(); ++i)
            p.rgba[i] = (i % 4 == 3) ? 255 : 77;
        mask_picture(p, c.outline);
        EXPECT_EQ(alpha_map(p), c.map);
        for (std::size_t i = 0; i < p.rgba.size(); ++i) {
            if (i % 4 != 3) {
                ASSERT_EQ(p.rgba[i], 77) << "colour bytes stay";
            }
        }
    }
}

// The even-odd rule as written, one pixel centre at a time against every edge.
bool inside_by_rule(const std::vector<PointF>& outline, double xc, double yc) {
    bool inside = false;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const PointF& p1 = outline[i];
        // Point 0 is paired with the last one, which closes the outline without repeating its
        // first point.
        const PointF& p0 = outline[i == 0 ? outline.size() - 1 : i - 1];
        // Counts edges crossed to the right of the centre. The first test skips horizontal edges,
        // so the division never meets a zero, and counts a corner shared by a rising pair of edges
        // once. For the square from 1 to 4 and the centre 2.5, 2.5, only the right edge lies
        // beyond, so one flip leaves it inside.
        if ((yc < p1.y) != (yc < p0.y) && p1.x + (yc - p1.y) * (p0.x - p1.x) / (p0.y - p1.y) > xc)
            inside = !inside;
    }
    return inside;
}

// Random outlines with points on pixel centres and edges, where the rule's corner cases lie:
// the row-by-row fill must give what the rule gives for every pixel.
TEST(Picture, MaskMatchesThePerPixelRule) {
    // A fixed seed gives the same outlines on each run with a given C library, so the round number
    // in a failure is enough to find the outline again.
    std::srand(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Each outline has 3 to 11 points, in half steps from -3 to 21.5, so some fall outside the
        // 20 × 20 picture. Whole numbers hit pixel edges and halves hit pixel centres.
        std::vector<PointF> outline(3 + std::rand() % 9);
        for (auto& p : outline)
            p = {(std::rand() % 50) / 2.0 - 3, (std::rand() % 50) / 2.0 - 3};
        Picture p = blank_picture(20, 20);
        std::fill(p.rgba.begin(), p.rgba.end(), 255);
        mask_picture(p, outline);
        for (std::uint32_t y = 0; y < 20; ++y)
            for (std::uint32_t x = 0; x < 20; ++x)
                ASSERT_EQ(p.rgba[(y * 20 + x) * 4 + 3] != 0, inside_by_rule(outline, x + 0.5, y + 0.5))
                    << "pixel " << x << ", " << y;
    }
}

// A long freehand outline over a whole 4K screen: the per-pixel rule would visit 8 billion
// pixel-edge pairs here, the fill one row of crossings at a time.
TEST(Picture, MaskOfALongOutlineOnABigPicture) {
    std::vector<PointF> outline;
    for (int i = 0; i < 20000; ++i) {
        // A circle around the middle of the screen whose radius swings between 960 and 1040 in 300
        // waves, so many rows near its sides are crossed several times.
        const double a = i * 2 * 3.14159265358979 / 20000, r = 1000 + 40 * std::sin(a * 300);
        outline.push_back({1920 + r * std::cos(a), 1080 + r * std::sin(a)});
    }
    Picture p = blank_picture(3840, 2160);
    std::fill(p.rgba.begin(), p.rgba.end(), 255);
    mask_picture(p, outline);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) {
        return p.rgba[(std::size_t{y} * 3840 + x) * 4 + 3];
    };
    // The centre lies inside the smallest radius; the corner and the point 1100 to the right lie
    // beyond the largest.
    EXPECT_EQ(alpha(1920, 1080), 255);
    EXPECT_EQ(alpha(10, 10), 0);
    EXPECT_EQ(alpha(1920 + 1100, 1080), 0);
}

// Straight alpha means the result's colour is divided by its own alpha again: half-transparent
// colour over nothing stays 200, 100, 50 instead of being halved. White at 128 over opaque black
// gives 255 * 128 / 255 = 128, and alpha stays 255.
TEST(Picture, BlendIsStraightSourceOver) {
    using Px = std::array<std::uint8_t, 4>;
    const struct {
        const char* name;
        Px dest, source, expected;
    } cases[] = {
        {"transparent source leaves the destination",
         {10, 20, 30, 200},
         {250, 250, 250, 0},
         {10, 20, 30, 200}},
        {"opaque source replaces", {10, 20, 30, 200}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        {"half over nothing keeps colour", {0, 0, 0, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
        {"half over opaque", {0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture dest = make_picture(1, 1, {c.dest.begin(), c.dest.end()});
        blend_picture(dest, make_picture(1, 1, {c.source.begin(), c.source.end()}), 0, 0);
        EXPECT_EQ(dest.rgba, (Bytes{c.expected.begin(), c.expected.end()}));
    }
}

// The offset is where the source's top left corner lands. At -2, -1 only source column 2 and rows
// 1 and 2 reach the destination, as column 0 and rows 0 and 1. With offsets at the 32-bit limits,
// offset plus size would overflow if added in 32 bits.
TEST(Picture, BlendDrawsOnlyTheOverlap) {
    Picture source = blank_picture(3, 3);
    for (std::size_t i = 0; i < source.rgba.size(); ++i)
        source.rgba[i] = 255;
    const struct {
        const char* name;
        std::int32_t x, y;
        const char* map;
    } cases[] = {
        {"hangs over the top left", -2, -1, "#...\n#...\n....\n"},
        {"hangs over the bottom right", 2, 1, "....\n..##\n..##\n"},
        {"bigger than the destination", -1, -1, "##..\n##..\n....\n"},
        {"far outside", 100, -100, "....\n....\n....\n"},
        {"offsets near the 32-bit limits", 2147483647, -2147483647 - 1, "....\n....\n....\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture dest = blank_picture(4, 3);
        blend_picture(dest, source, c.x, c.y);
        EXPECT_EQ(alpha_map(dest), c.map);
    }
}

TEST(Picture, ScaleFitsWithinTheBoxKeepingShape) {
    const Picture wide = test_pattern(300, 150);
    const Picture tall = test_pattern(10, 400);
    const Picture small = test_pattern(20, 30);
    // The longer side sets the factor. 300 × 150 shrinks by 0.48 to 144 × 72; 10 × 400 shrinks by
    // 0.36, where the width 3.6 rounds to 4. A picture that already fits is returned as it is, not
    // enlarged.
    EXPECT_EQ(std::make_pair(scale_picture(wide, 144, 144).w, scale_picture(wide, 144, 144).h),
              std::make_pair(144u, 72u));
    EXPECT_EQ(std::make_pair(scale_picture(tall, 144, 144).w, scale_picture(tall, 144, 144).h),
              std::make_pair(4u, 144u));
    EXPECT_EQ(scale_picture(small, 144, 144).rgba, small.rgba);

    // Averaging weights colour by alpha: a transparent white neighbour does not lighten red.
    const Picture pair = make_picture(2, 1, {255, 0, 0, 255, 255, 255, 255, 0});
    // Alpha averages to 127.5 and rounds to 128. The white pixel has weight 0, so red stays pure;
    // a plain average would give 128 for green and blue.
    EXPECT_EQ(scale_picture(pair, 1, 1).rgba, (Bytes{255, 0, 0, 128}));
}

TEST(Picture, CropOfDocReadsRoundedNumbers) {
    // Four different numbers, so that a fallback can't be mistaken for values read from the
    // document.
    const Rect fallback{1, 2, 3, 4};
    const struct {
        const char* name;
        const char* doc;
        Rect expected;
    } cases[] = {
        {"halves away from zero", R"({"crop":{"x":10.5,"y":-0.5,"w":100,"h":50}})", {11, -1, 100, 50}},
        {"zero height", R"({"crop":{"x":0,"y":0,"w":100,"h":0}})", fallback},
        {"no width", R"({"crop":{"x":0,"y":0,"h":50}})", fallback},
        {"width not a number", R"({"crop":{"x":0,"y":0,"w":"9","h":50}})", fallback},
        {"huge width clamped", R"({"crop":{"x":0,"y":0,"w":1e12,"h":50}})", {0, 0, 2147483647, 50}},
        {"huge negative x clamped", R"({"crop":{"x":-1e12,"y":0,"w":5,"h":5}})", {-2147483647 - 1, 0, 5, 5}},
        {"width rounding to zero", R"({"crop":{"x":0,"y":0,"w":0.4,"h":50}})", fallback},
        {"no crop", R"({"v":1})", fallback},
        {"not an object", R"([1,2])", fallback},
    };
    // The fallback replaces the whole rectangle, never single fields. Size is judged after
    // rounding, which is why a width of 0.4 counts as 0 and falls back, while numbers beyond 32
    // bits are clamped and kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crop_of_doc(nlohmann::json::parse(c.doc), fallback), c.expected);
    }
}

TEST(UnixTime, MillisecondsSince1970) {
    using namespace std::chrono;
    // The extra 999 microseconds are dropped; rounding to nearest would give 124 at the end.
    EXPECT_EQ(unix_ms_of(system_clock::time_point{} + milliseconds(1700000000123) + microseconds(999)),
              1700000000123u);
    // Times before 1970 give 0. The result is unsigned, so a negative count would otherwise turn
    // into a huge number.
    EXPECT_EQ(unix_ms_of(system_clock::time_point{} - seconds(5)), 0u);
    EXPECT_EQ(unix_ms_of(system_clock::time_point{} - microseconds(1)), 0u);
    // A lower bound is all that can be said of a running clock, yet it would catch a count in
    // seconds, which is a thousand times smaller.
    EXPECT_GT(unix_ms_now(), 1700000000000u);
}

} // namespace
} // namespace vexlo::snip
