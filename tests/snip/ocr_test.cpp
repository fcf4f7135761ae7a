#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "snip/drawn_text.hpp"
#include "snip/ocr.hpp"

namespace vexlo::snip {
namespace {

namespace ocr = platform::ocr;
using namespace test;

const std::vector<TextRow> sample_rows = {
    {"Quarterly figures for the spring", 30, 40, 20},
    {"Send them to ann.lee@example.com before Friday", 17, 40, 90},
    {"The server at 192.168.10.20 restarts at noon", 17, 40, 130},
    {"Call 555-0142 about the invoice", 30, 40, 180},
};

TEST(Ocr, ReadsDrawnTextIntoLinesWithBoxesWhereItWasDrawn) {
    const struct {
        const char* name;
        Rgb background, ink;
    } themes[] = {
        {"dark on light", {1, 1, 1, 1}, {0.1, 0.1, 0.12, 1}},
        {"light on dark", {0.12, 0.13, 0.15, 1}, {0.92, 0.92, 0.92, 1}},
        {"dark on transparent", {0, 0, 0, 0}, {0.1, 0.1, 0.1, 1}},
    };
    for (const auto& theme : themes) {
        SCOPED_TRACE(theme.name);
        const Drawing drawing = draw(sample_rows, 900, 250, theme.background, theme.ink);
        // Read through a crop, so boxes must come back in the source picture's pixels.
        auto result = read_text(drawing.picture, Rect{10, 5, 880, 240});
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->lines.size(), sample_rows.size());
        std::size_t next = 0;
        for (std::size_t r = 0; r < result->lines.size(); ++r) {
            const OcrLine& line = result->lines[r];
            EXPECT_EQ(line.text, sample_rows[r].text);
            for (const OcrWord& word : line.words) {
                ASSERT_LT(next, drawing.words.size());
                const DrawnWord& drawn = drawing.words[next++];
                SCOPED_TRACE(drawn.text);
                EXPECT_EQ(drawn.row, r);
                EXPECT_EQ(word.text, drawn.text);
                EXPECT_NEAR(word.x, drawn.x, 3);
                EXPECT_NEAR(word.y, drawn.y, 3);
                EXPECT_NEAR(word.x + word.w, drawn.x + drawn.w, 3);
                EXPECT_NEAR(word.y + word.h, drawn.y + drawn.h, 3);
            }
        }
        EXPECT_EQ(next, drawing.words.size());
        std::vector<std::string> kinds;
        for (const Found& f : result->found)
            kinds.emplace_back(kind_name(f.kind));
        EXPECT_EQ(kinds, (std::vector<std::string>{"email", "ip", "phone"}));
    }
}

TEST(Ocr, QuietStoppedByItsDeadlineAndSafeToRunAtOnce) {
    // Speckles make Tesseract and Leptonica talk ("Estimating resolution", "Empty page!!",
    // "Warning in pixBlockconv"); none of it may reach the log.
    Picture speckles = blank_picture(40, 40);
    for (std::size_t i = 0; i < speckles.rgba.size(); ++i)
        speckles.rgba[i] = i % 4 == 3 ? 255 : i % 7 == 0 ? 0 : 255;
    ::testing::internal::CaptureStderr();
    auto narrow = read_text(speckles, Rect{0, 0, 3, 40});
    auto square = read_text(speckles, Rect{0, 0, 40, 40});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(narrow) << narrow.error();
    ASSERT_TRUE(square) << square.error();
    EXPECT_TRUE(square->lines.empty());

    std::vector<TextRow> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"Many lines of words to keep the engine busy for a while", 17, 10, 10 + 30 * i});
    const Drawing busy = draw(many, 800, 1220, {1, 1, 1, 1}, {0, 0, 0, 1});
    auto stopped = read_text(busy.picture, Rect{0, 0, 800, 1220},
                             [] { return ocr::tesseract_reader(std::chrono::milliseconds(1)); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Reading the text took too long.");

    const Drawing drawing = draw(sample_rows, 900, 250, {1, 1, 1, 1}, {0, 0, 0, 1});
    std::vector<Result<OcrResult>> results(3);
    {
        std::vector<std::jthread> readers;
        for (auto& r : results)
            readers.emplace_back([&] { r = read_text(drawing.picture, Rect{0, 0, 900, 250}); });
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(to_json(*r), to_json(*results[0]));
        EXPECT_EQ(r->lines.size(), sample_rows.size());
    }
}

// Records what it was given and answers one word at a fixed place.
class FakeReader : public ocr::TextReader {
  public:
    std::uint32_t max_side = 100;
    std::vector<std::uint8_t> seen;
    std::uint32_t seen_w = 0, seen_h = 0;
    std::uint32_t max_dimension() const override { return max_side; }
    Result<std::vector<ocr::Line>> read(const PixelView& image) override {
        seen.assign(image.data, image.data + std::size_t{image.stride_bytes} * image.height);
        seen_w = image.width;
        seen_h = image.height;
        return std::vector<ocr::Line>{{"me@x.org", {{"me@x.org", 10, 2, 50, 4}}}};
    }
};

TEST(Ocr, ReducesLargePicturesAndMapsBoxesBack) {
    auto fake = std::make_shared<FakeReader>();
    int opened = 0;
    const OpenTextReader open = [&]() -> Result<std::shared_ptr<ocr::TextReader>> {
        ++opened;
        return fake;
    };
    Picture source = blank_picture(260, 40);
    for (std::size_t i = 0; i < source.rgba.size(); ++i)
        source.rgba[i] = static_cast<std::uint8_t>(i * 31 + i / 7);

    // 201 wide with a limit of 100: every third pixel, 67 × 10, composited onto white.
    auto result = read_text(source, Rect{50, 8, 201, 30}, open);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(std::make_pair(fake->seen_w, fake->seen_h), std::make_pair(67u, 10u));
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 67; ++x) {
            const std::uint8_t* px = source.rgba.data() + ((8 + 3 * y) * 260 + 50 + 3 * x) * 4;
            for (int c = 0; c < 3; ++c) {
                const int on_white = (px[c] * px[3] + (255 - px[3]) * 255) / 255;
                ASSERT_EQ(fake->seen[(y * 67 + x) * 3 + c], on_white);
            }
        }
    ASSERT_EQ(result->lines.size(), 1u);
    const OcrWord& word = result->lines[0].words[0];
    EXPECT_EQ((std::vector<double>{word.x, word.y, word.w, word.h}), (std::vector<double>{80, 14, 150, 12}));
    ASSERT_EQ(result->found.size(), 1u);
    EXPECT_EQ(result->found[0].kind, SensitiveKind::email);

    // Within the limit the picture is read as it is.
    ASSERT_TRUE(read_text(source, Rect{0, 0, 100, 40}, open));
    EXPECT_EQ(std::make_pair(fake->seen_w, fake->seen_h), std::make_pair(100u, 40u));
    EXPECT_EQ(opened, 2);

    // Nothing to read: no reader is opened, and the answer is empty.
    for (Rect empty : {Rect{0, 0, 0, 40}, Rect{300, 0, 10, 10}, Rect{0, 0, 250, 2}}) {
        auto none = read_text(source, empty, open);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->lines.empty() && none->found.empty());
    }
    EXPECT_EQ(opened, 3) << "only the sliver thinner than its factor opened a reader";

    auto refused = read_text(source, Rect{0, 0, 10, 10},
                             [] { return Result<std::shared_ptr<ocr::TextReader>>(fail("No.")); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No.");
}

TEST(Ocr, CropIsReadAsTheEditorSendsIt) {
    const struct {
        const char* crop;
        Rect expected;
    } cases[] = {
        {R"({"x":10.5,"y":2.4,"w":100,"h":50.5})", {11, 2, 100, 51}},
        {R"({"x":-7,"y":-0.5,"w":-3,"h":5})", {0, 0, -3, 5}},
        {R"({"x":"1","y":null,"w":true,"h":9e99})", {0, 0, 0, 2147483647}},
        {R"({"w":5})", {0, 0, 5, 0}},
        {R"([1,2,3,4])", {0, 0, 0, 0}},
        {R"(null)", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crop);
        EXPECT_EQ(ocr_crop(nlohmann::json::parse(c.crop)), c.expected);
    }
}

TEST(Ocr, LanguagesComeFromTheLocaleWhenInstalled) {
    const auto installed = [](const std::string& code) { return code != "fra"; };
    const struct {
        std::vector<std::string> locales;
        std::vector<std::string> expected;
    } cases[] = {
        {{"de_DE.UTF-8"}, {"deu", "eng"}},
        {{"pt_BR:fr_FR", "en_GB.UTF-8"}, {"por", "eng"}},
        {{"zh_TW.UTF-8", "zh_CN.UTF-8", "sr_RS@latin"}, {"chi_tra", "chi_sim", "srp", "eng"}},
        {{"C", "POSIX", "C.UTF-8", "xx_YY"}, {"eng"}},
        {{"fr_FR.UTF-8"}, {"eng"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> locales;
        for (const std::string& l : c.locales) {
            std::istringstream in(l);
            for (std::string part; std::getline(in, part, ':');)
                locales.push_back(part);
        }
        EXPECT_EQ(ocr::languages_for(locales, installed), c.expected);
    }
    EXPECT_TRUE(ocr::languages_for(std::vector<std::string>{"de_DE"}, [](const std::string&) {
                    return false;
                }).empty());
}

} // namespace
} // namespace vexlo::snip
