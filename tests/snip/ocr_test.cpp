#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "snip/drawn_text.hpp"
#include "snip/ink_corpus.hpp"
#include "snip/ocr.hpp"

namespace vexlo::snip {
namespace {

namespace ocr = platform::ocr;
using namespace test;
namespace fs = std::filesystem;

const std::vector<TextRow> sample_rows = {
    {"Quarterly figures for the spring", 30, 40, 20},
    {"Send them to ann.lee@example.com before Friday", 17, 40, 90},
    {"The server at 192.168.10.20 restarts at noon", 17, 40, 130},
    {"Call 555-0142 about the invoice", 30, 40, 180},
};

// What recognition read, a line of text each, for a failure's trace.
std::string lines_read(const OcrResult& result) {
    std::string read;
    for (const OcrLine& line : result.lines)
        read += line.text + "\n";
    return read;
}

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

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Word edit distance: words left out, added or read wrong. `within`: against the best stretch of
// `got`, whatever comes before and after it.
enum class Match { whole, within };
std::size_t word_errors(const std::vector<std::string>& want, const std::vector<std::string>& got,
                        Match match = Match::whole) {
    std::vector<std::size_t> row(got.size() + 1);
    for (std::size_t j = 0; j <= got.size(); ++j)
        row[j] = match == Match::whole ? j : 0;
    for (std::size_t i = 1; i <= want.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= got.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (want[i - 1] == got[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return match == Match::whole ? row[got.size()] : *std::min_element(row.begin(), row.end());
}

TEST(Ocr, ReadsTerminalsDialogsAndColumnsInReadingOrder) {
    const Rgb paper{0.97, 0.97, 0.96, 1}, ink{0.1, 0.1, 0.12, 1};
    std::vector<TextRow> terminal;
    for (int i = 1; i <= 12; ++i)
        terminal.push_back({fmt::format("Line {:02} 12:{:02}:{:02} The quick brown fox {}", i, i * 4,
                                        i * 7 % 60, 100 + i * 37),
                            15, 12, 10 + 19 * (i - 1), "DejaVu Sans Mono"});
    const std::vector<TextRow> dialog = {
        {"Delete this recording?", 20, 30, 20},
        {"It goes to the Trash, where you can restore it", 15, 30, 62},
        {"until the Trash is emptied.", 15, 30, 84},
        {"Don't ask again", 15, 30, 140},
        {"Cancel", 15, 300, 140},
        {"Delete", 15, 390, 140},
    };
    const char* left[] = {"The recorder keeps the last thirty",  "seconds of one screen in memory,",
                          "and a shortcut saves them as a clip", "in the folder you chose for clips.",
                          "Clips never include our own bar",     "or the frame around the area."};
    const char* right[] = {"Snips can be pinned above other",   "windows, copied, saved as pictures",
                           "and read as text, so a number on",  "a screen is one click from the",
                           "clipboard; addresses and keys can", "be covered before it is shared."};
    std::vector<TextRow> columns;
    for (int i = 0; i < 6; ++i)
        columns.push_back({left[i], 16, 20, 20 + 24 * i});
    for (int i = 0; i < 6; ++i)
        columns.push_back({right[i], 16, 340, 20 + 24 * i});

    const struct {
        const char* name;
        const std::vector<TextRow>& rows; // in reading order
        int w, h;
        Rgb background, ink;
    } pictures[] = {
        {"terminal", terminal, 470, 245, {0.12, 0.12, 0.12, 1}, {0.85, 0.85, 0.85, 1}},
        {"dialog", dialog, 470, 175, paper, ink},
        {"two columns", columns, 640, 170, paper, ink},
    };
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const Drawing drawing = draw(p.rows, p.w, p.h, p.background, p.ink);
        auto result = read_text(drawing.picture, Rect{0, 0, p.w, p.h});
        ASSERT_TRUE(result) << result.error();
        std::vector<std::string> want, got;
        std::string read;
        for (const TextRow& row : p.rows)
            for (std::string& w : words_of(row.text))
                want.push_back(std::move(w));
        for (const OcrLine& line : result->lines) {
            read += line.text + "\n";
            for (const OcrWord& w : line.words)
                got.push_back(w.text);
        }
        SCOPED_TRACE(read);
        EXPECT_LE(word_errors(want, got) * 20, want.size()) << "under 95 % of the words read in order";
        // Each drawn line is read whole, on one line of the answer.
        for (const TextRow& row : p.rows) {
            const auto row_words = words_of(row.text);
            std::size_t best = row_words.size();
            for (const OcrLine& line : result->lines)
                best = std::min(best, word_errors(row_words, words_of(line.text), Match::within));
            EXPECT_LE(best * 5, row_words.size()) << row.text;
        }
    }
}

// Where the ink of the drawn words from `first` to `last` (texts) ended up, as one box.
Found drawn_box(const Drawing& drawing, std::string_view first, std::string_view last) {
    const auto at = [&](std::string_view text) {
        return std::find_if(drawing.words.begin(), drawing.words.end(),
                            [&](const DrawnWord& w) { return w.text == text; });
    };
    const auto from = at(first), to = at(last);
    EXPECT_NE(from, drawing.words.end());
    EXPECT_NE(to, drawing.words.end());
    return Found{SensitiveKind::email, from->x, std::min(from->y, to->y), to->x + to->w - from->x,
                 std::max(from->y + from->h, to->y + to->h) - std::min(from->y, to->y)};
}

TEST(Ocr, TagsAddressesAndNumbersOverAllTheWordsTheEngineCutThemInto) {
    // Monospaced letters leave room around a dot, which the engine reads as a space:
    // "example. com", "maria. lopez@example.com".
    const struct {
        const char* font;
        int size;
    } fonts[] = {{"DejaVu Sans Mono", 12},
                 {"DejaVu Sans Mono", 17},
                 {"DejaVu Sans Mono", 22},
                 {"DejaVu Sans", 12},
                 {"DejaVu Sans", 22}};
    for (const auto& f : fonts) {
        SCOPED_TRACE(fmt::format("{} {} px", f.font, f.size));
        const std::vector<TextRow> rows = {
            {"commit 3f9a2c1 (HEAD -> main)", f.size, 12, 10, f.font},
            {"Author: Ann Lee <ann.lee@example.com>", f.size, 12, 10 + 2 * f.size, f.font},
            {"maria.lopez@example.com or call +1 555 123 4567", f.size, 12, 10 + 4 * f.size, f.font},
        };
        const Drawing drawing =
            draw(rows, 40 * f.size, 20 + 6 * f.size, {0.12, 0.12, 0.12, 1}, {0.85, 0.85, 0.85, 1});
        auto result = read_text(drawing.picture, Rect{0, 0, int(drawing.picture.w), int(drawing.picture.h)});
        ASSERT_TRUE(result) << result.error();
        SCOPED_TRACE(lines_read(*result));
        // Each piece's ink, and how far its box may reach: no word beside it at a space.
        const struct {
            Found ink, widest;
        } want[] = {
            {drawn_box(drawing, "<ann.lee@example.com>", "<ann.lee@example.com>"),
             drawn_box(drawing, "<ann.lee@example.com>", "<ann.lee@example.com>")},
            {drawn_box(drawing, "maria.lopez@example.com", "maria.lopez@example.com"),
             drawn_box(drawing, "maria.lopez@example.com", "maria.lopez@example.com")},
            {drawn_box(drawing, "+1", "4567"), drawn_box(drawing, "+1", "4567")},
        };
        ASSERT_EQ(result->found.size(), std::size(want));
        for (std::size_t i = 0; i < std::size(want); ++i) {
            const Found &got = result->found[i], &ink = want[i].ink, &widest = want[i].widest;
            EXPECT_EQ(kind_name(got.kind), i < 2 ? "email" : "phone");
            // The box holds all of the ink, give or take the brackets around the first address.
            const double slack = i == 0 ? 12 : 3;
            EXPECT_LE(got.x, ink.x + slack);
            EXPECT_GE(got.x, widest.x - 3);
            EXPECT_GE(got.x + got.w, ink.x + ink.w - slack);
            EXPECT_LE(got.x + got.w, widest.x + widest.w + 3);
            EXPECT_LE(got.y, ink.y + 3);
            EXPECT_GE(got.y + got.h, ink.y + ink.h - 3);
        }
    }
}

// Covering what was found leaves none of the drawn text's ink, whatever the engine made of
// characters it can't see: an `_` reads as a gap, and the letters before it as another word.
TEST(Ocr, CoveringWhatWasFoundLeavesNoInkOfIt) {
    const struct {
        const char* font;
        int size;
    } fonts[] = {
        {"DejaVu Sans Mono", 17}, {"DejaVu Sans Mono", 29}, {"DejaVu Sans", 17}, {"DejaVu Sans", 29}};
    // Each row, and the words of it that must end up covered.
    const struct {
        const char* text;
        std::vector<std::string_view> hidden;
    } rows[] = {
        {"Write to j_doe-2@mail.example.org today", {"j_doe-2@mail.example.org"}},
        {"Copy ops_team.7@corp-mail.example.com in", {"ops_team.7@corp-mail.example.com"}},
        {"Call (555) 123 4567 or +44 20 7946 0958", {"(555)", "123", "4567", "+44", "20", "7946", "0958"}},
    };
    const Rgb background{1, 1, 1, 1}, ink{0.1, 0.1, 0.12, 1};
    // The editor's cover: its colour, laid 2 pixels wider than each found box on every side.
    const std::array<std::uint8_t, 4> cover{0x11, 0x11, 0x13, 255};
    constexpr int pad = 2;
    for (const auto& f : fonts) {
        SCOPED_TRACE(fmt::format("{} {} px", f.font, f.size));
        std::vector<TextRow> drawn_rows;
        for (std::size_t r = 0; r < std::size(rows); ++r)
            drawn_rows.push_back({rows[r].text, f.size, 16, 12 + 2 * f.size * int(r), f.font});
        const Drawing drawing = draw(drawn_rows, 26 * f.size, 24 + 6 * f.size, background, ink);
        auto result = read_text(drawing.picture, Rect{0, 0, int(drawing.picture.w), int(drawing.picture.h)});
        ASSERT_TRUE(result) << result.error();
        SCOPED_TRACE(lines_read(*result));

        Picture covered = drawing.picture;
        const auto w = std::int64_t(covered.w), h = std::int64_t(covered.h);
        for (const Found& found : result->found) {
            const auto x0 = std::clamp<std::int64_t>(std::int64_t(std::floor(found.x)) - pad, 0, w);
            const auto y0 = std::clamp<std::int64_t>(std::int64_t(std::floor(found.y)) - pad, 0, h);
            const auto x1 = std::clamp<std::int64_t>(std::int64_t(std::ceil(found.x + found.w)) + pad, 0, w);
            const auto y1 = std::clamp<std::int64_t>(std::int64_t(std::ceil(found.y + found.h)) + pad, 0, h);
            for (auto y = y0; y < y1; ++y)
                for (auto x = x0; x < x1; ++x)
                    std::memcpy(covered.rgba.data() + (y * w + x) * 4, cover.data(), 4);
        }
        const fs::path file = fs::temp_directory_path() / fmt::format("vexlo-covered-{}.png", ::getpid());
        ASSERT_TRUE(save_image(file, covered));
        auto saved = decode_picture(file);
        fs::remove(file);
        ASSERT_TRUE(saved) << saved.error();

        // Every pixel of the drawn words' ink boxes that the drawing inked is the cover now.
        const std::array<std::uint8_t, 4> paper{255, 255, 255, 255};
        for (std::size_t r = 0; r < std::size(rows); ++r)
            for (const DrawnWord& word : drawing.words) {
                if (word.row != r || std::ranges::find(rows[r].hidden, word.text) == rows[r].hidden.end())
                    continue;
                SCOPED_TRACE(word.text);
                int left = 0;
                for (auto y = std::int64_t(std::floor(word.y)); y < std::int64_t(std::ceil(word.y + word.h));
                     ++y)
                    for (auto x = std::int64_t(std::floor(word.x));
                         x < std::int64_t(std::ceil(word.x + word.w)); ++x) {
                        const std::size_t at = std::size_t(y * w + x) * 4;
                        const bool inked =
                            !std::equal(paper.begin(), paper.end(), drawing.picture.rgba.begin() + at);
                        left += inked && !std::equal(cover.begin(), cover.end(), saved->rgba.begin() + at);
                    }
                EXPECT_EQ(left, 0) << "pixels of ink left uncovered";
            }
    }
}

// Keys, addresses, card and phone numbers in three monospaced and two proportional fonts, three
// sizes, dark on light and light on dark, and two terminals side by side: what is found is
// covered whole, however recognition cut it, and no word beside it at a space is touched.
TEST(Ocr, CoverHidesEveryGlyphOfWhatIsFoundAndNoNeighbour) {
    int items = 0, found = 0;
    for (const CorpusPage& page : corpus_pages()) {
        SCOPED_TRACE(page.name);
        const Picture& p = page.drawing.picture;
        auto result = read_text(p, Rect{0, 0, int(p.w), int(p.h)});
        ASSERT_TRUE(result) << result.error();
        const CoverScore score = score_cover(page, result->found);
        std::string faults;
        for (const std::string& fault : score.faults)
            faults += fault + "\n";
        SCOPED_TRACE(faults + lines_read(*result));
        EXPECT_EQ(score.pixels_left, 0);
        EXPECT_EQ(score.neighbours_touched, 0);
        items += score.items;
        found += score.found;
    }
    // Recognition misreads a few (bench/cover/run lists them); the kinds must not be missed wholesale.
    EXPECT_GE(found * 10, items * 9) << found << " of " << items << " found";
}

// Run by the test below in a process of its own: one read with a limit of 1 s, once the engine
// is loaded. Exits 0 when it read the text, 3 when the limit stopped it.
TEST(Ocr, DISABLED_OneReadOfAProcessThatIsStoppedAndGoesOn) {
    const auto reader = [] { return ocr::tesseract_reader(std::chrono::seconds(1)); };
    const Drawing drawing = draw(sample_rows, 900, 250, {1, 1, 1, 1}, {0, 0, 0, 1});
    ASSERT_TRUE(read_text(drawing.picture, Rect{0, 0, 900, 250}, reader));
    std::ofstream(std::getenv("VEXLO_OCR_READY")) << "loaded";
    auto result = read_text(drawing.picture, Rect{0, 0, 900, 250}, reader);
    std::_Exit(result ? 0 : result.error() == "Reading the text took too long." ? 3 : 4);
}

// A busy machine stretches a read without stopping it: the limit counts the processor time
// the read takes, not the time that passes. Here the reading process is stopped for longer than
// the limit again and again while it reads.
TEST(Ocr, AReadIsNotStoppedByTimeItWasNotRunning) {
    const fs::path ready = fs::temp_directory_path() / fmt::format("vexlo-ocr-ready-{}", ::getpid());
    fs::remove(ready);
    const std::string env = "VEXLO_OCR_READY=" + ready.string();
    const std::string exe = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args = {exe, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=Ocr.DISABLED_OneReadOfAProcessThatIsStoppedAndGoesOn"};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {env};
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    // Until the engine is loaded it runs freely; then it runs 30 ms at a time, stopped 1.5 s
    // between, until it exits. A read that never ends is a hang: the limit only catches that.
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    auto running = [&] {
        if (std::chrono::steady_clock::now() < hang)
            return ::waitpid(child, &status, WNOHANG) == 0;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    };
    while (!fs::exists(ready) && running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::kill(child, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(child, SIGCONT);
    }
    fs::remove(ready);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "stopped by the time that passed while it wasn't running";
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
    // With none installed, the sentence names the package of the user's language.
    for (auto [locales, package] :
         {std::pair{std::vector<std::string>{"C", "de_DE.UTF-8"}, "tesseract-ocr-deu"},
          {{"zh_TW.UTF-8"}, "tesseract-ocr-chi-tra"},
          {{"C.UTF-8"}, "tesseract-ocr-eng"}})
        EXPECT_EQ(ocr::no_language_text(locales),
                  fmt::format("Install a text-recognition language (the {} package) to read text.", package));
}

} // namespace
} // namespace vexlo::snip
