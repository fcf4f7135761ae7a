// Source ids, the window filter of the source list, icons and the snip picker's window list.
#include <gtest/gtest.h>

#include "engine/sources.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::engine {
namespace {

// Each row gives an id and what it must parse to; a row without a kind must be refused.
TEST(SourceIds, ParseTable) {
    struct Case {
        const char* id;
        std::optional<TargetKind> kind;
        Rect area{};
        std::int64_t number = 0;
    };
    // The area rows pin down two rules: the number may carry one sign but needs a digit, and
    // exactly four readable coordinates must remain. "10,20,x,30,40" passes because the x is
    // skipped, while "1,2,3,2147483648" loses its last value and falls one short. A window's
    // number must be digits to the end, with no space before them.
    const Case cases[] = {
        {"area:7:10,20,x,30,40", TargetKind::Area, {10, 20, 30, 40}, 7},
        {"area:-5:0,0,100,50", TargetKind::Area, {0, 0, 100, 50}, -5},
        {"area:+3:1,2,3,4", TargetKind::Area, {1, 2, 3, 4}, 3},
        {"area:1:1,2,3", std::nullopt},
        {"area:1:1,2,3,4,5", std::nullopt},
        {"area::1,2,3,4", std::nullopt},
        {"area:-:1,2,3,4", std::nullopt},
        {"area:+:1,2,3,4", std::nullopt},
        {"area:+-1:1,2,3,4", std::nullopt},
        {"area:1,2,3,4", std::nullopt}, // no second ":"
        {"area:", std::nullopt},
        {"area:1:1,2,3,2147483648", std::nullopt}, // past 32 bits: skipped, three remain
        {"window:", std::nullopt},
        {"window:12ab", std::nullopt},
        {"window: 12", std::nullopt},
        {"window:4194305", TargetKind::Window, {}, 4194305},
        {"screen:", std::nullopt},
        {"screen:DP-1", TargetKind::Screen},
        {"monitor:1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto parsed = parse_source_id(c.id);
        // An ASSERT leaves the whole test, so the rows after a mismatch aren't run; the EXPECTs
        // below let the loop go on.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->kind, *c.kind);
        // Area and number are compared only for the kinds that fill them in; for a screen the
        // row's defaults say nothing.
        if (c.kind == TargetKind::Area) {
            EXPECT_EQ(parsed->area, c.area);
            EXPECT_EQ(parsed->number, c.number);
        }
        if (c.kind == TargetKind::Window) {
            EXPECT_EQ(parsed->number, c.number);
        }
    }
    // The table has no field for the device name, so it is checked here.
    EXPECT_EQ(parse_source_id("screen:DP-1")->device, "DP-1");
}

// The id alone gives the target: the label's size is right minus left by bottom minus top, and the
// negative number goes into the unsigned handle as its 64-bit two's complement.
TEST(SourceIds, AreaResolvesWithoutLookingAtTheMonitor) {
    auto target = resolve_source("area:-5:0,0,100,50");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, TargetKind::Area);
    EXPECT_EQ(target->label, "Area 100 × 50");
    EXPECT_EQ(target->handle, static_cast<std::uint64_t>(-5));
    EXPECT_FALSE(target->is_window);
    // Edges far apart: the size is worked out in 64 bits.
    EXPECT_EQ(resolve_source("area:1:-2147483648,0,2147483647,1")->label, "Area 4294967295 × 1");
}

TEST(SourceIds, WindowRegionKeepsTheWindowInTheArea) {
    CaptureTarget target;
    // The id fills all 64 bits, its two halves differ and the lower one has its top bit set, so a
    // lost half, swapped halves or a sign extension would each change the value read back.
    set_region_window(target, 0x1234'5678'9ABC'DEF0ull);
    EXPECT_EQ(region_window(target), 0x1234'5678'9ABC'DEF0ull);
}

TEST(SourceList, WindowFilter) {
    // Passes every rule, with the smallest size that is listed, so taking one pixel off either
    // side is enough to drop it.
    WindowFacts good{.viewable = true, .pid = 42, .frame = Rect{0, 0, 120, 60}, .title = "Notes"};
    struct Case {
        const char* name;
        WindowFacts facts;
        bool listed;
    };
    // Changes a copy of the good window, so each row differs from it in one fact and a wrong
    // result points to that rule.
    auto with = [&](auto change) {
        WindowFacts f = good;
        change(f);
        return f;
    };
    // \xC3 begins a two-byte character that never comes, and \xC0\xAF spells "/" in two bytes
    // where one is enough; both are invalid UTF-8. The row with a NUL passes its length, 7,
    // because a plain literal would end at the NUL and leave the valid title "Notes". A missing or
    // zero process id doesn't keep a window out.
    const Case cases[] = {
        {"120 x 60", good, true},
        {"119 wide", with([](WindowFacts& f) { f.frame->right = 119; }), false},
        {"59 high", with([](WindowFacts& f) { f.frame->bottom = 59; }), false},
        {"no frame", with([](WindowFacts& f) { f.frame.reset(); }), false},
        {"blank title", with([](WindowFacts& f) { f.title = "   "; }), false},
        {"empty title", with([](WindowFacts& f) { f.title = ""; }), false},
        {"no title", with([](WindowFacts& f) { f.title.reset(); }), false},
        {"invalid UTF-8", with([](WindowFacts& f) { f.title = "Bad \xC3"; }), false},
        {"overlong form", with([](WindowFacts& f) { f.title = "Bad \xC0\xAF"; }), false},
        {"NUL inside", with([](WindowFacts& f) { f.title = std::string("Notes\0x", 7); }), false},
        {"leading spaces", with([](WindowFacts& f) { f.title = "  Notes"; }), true},
        {"own process", with([](WindowFacts& f) { f.pid = 7; }), false},
        {"process id 0", with([](WindowFacts& f) { f.pid = 0; }), true},
        {"no process id", with([](WindowFacts& f) { f.pid.reset(); }), true},
        {"minimised", with([](WindowFacts& f) { f.minimized = true; }), false},
        {"other desktop", with([](WindowFacts& f) { f.other_desktop = true; }), false},
        {"tool window", with([](WindowFacts& f) { f.tool = true; }), false},
        {"not shown", with([](WindowFacts& f) { f.viewable = false; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 stands for the program's own process id, which is why the row with pid 7 is left out
        // while 42 is listed.
        EXPECT_EQ(listed_window(c.facts, 7), c.listed);
    }
}

// The input is B, G, R, A with colours multiplied by alpha; the output is R, G, B, A with that
// undone, rounding down: 100 × 255 / 128 = 199.2 gives 199. The clear pixel keeps its colour and
// its alpha of 0, because other pixels in that icon have alpha. In the capped case 200 × 255 / 100
// would be 510.
TEST(SourceList, IconConversion) {
    // A drawn (premultiplied) pixel B 25, G 50, R 100, A 128 and an opaque one.
    auto rgba = icon_rgba({25, 50, 100, 128, 1, 2, 3, 255, 9, 9, 9, 0});
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{199, 99, 49, 128, 3, 2, 1, 255, 9, 9, 9, 0}));
    // Colour over a small alpha is capped at 255.
    EXPECT_EQ(icon_rgba({200, 0, 0, 100}), (std::vector<std::uint8_t>{0, 0, 255, 100}));
    // An icon without any alpha is opaque.
    EXPECT_EQ(icon_rgba({10, 20, 30, 0, 40, 50, 60, 0}),
              (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(SourceList, IconScaledTo32) {
    namespace x11 = platform::x11;
    // Straight ARGB (128, 200, 100, 50) drawn at its own size gives the premultiplied pixel
    // that converts back as the list shows it.
    std::vector<unsigned long> exact(32 * 32, 0x80C86432ul);
    auto drawn = x11::draw_icon(exact.data(), 32, 32);
    // 32 × 32 pixels of 4 bytes. Asserted, since the lines below read the first four bytes.
    ASSERT_EQ(drawn.size(), 4096u);
    EXPECT_EQ(std::vector<std::uint8_t>(drawn.begin(), drawn.begin() + 4),
              (std::vector<std::uint8_t>{25, 50, 100, 128}));
    auto rgba = icon_rgba(drawn);
    // The way there and back loses a little: red 200 becomes 200 × 128 / 255 = 100 when drawn, and
    // 100 × 255 / 128 = 199 when converted back.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4),
              (std::vector<std::uint8_t>{199, 99, 49, 128}));
    // 64 × 64 with the left half opaque red, the right half clear: halves stay apart.
    std::vector<unsigned long> big(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            big[y * 64 + x] = x < 32 ? 0xFFFF0000ul : 0;
    drawn = x11::draw_icon(big.data(), 64, 64);
    // (row × 32 + column) × 4 finds a pixel, and + 2 and + 3 its red and alpha. At half size,
    // column 3 comes from around source column 6, in the red half, and column 20 from around 40,
    // in the clear one.
    EXPECT_EQ(drawn[(5 * 32 + 3) * 4 + 2], 255);
    EXPECT_EQ(drawn[(5 * 32 + 3) * 4 + 3], 255);
    EXPECT_EQ(drawn[(5 * 32 + 20) * 4 + 3], 0);
    // 16 × 16 is enlarged: every target pixel takes its source pixel.
    std::vector<unsigned long> small(16 * 16, 0xFF00FF00ul);
    drawn = x11::draw_icon(small.data(), 16, 16);
    // The green byte of the last pixel, which shows that the enlarged icon reaches the bottom
    // right corner.
    EXPECT_EQ(drawn[(31 * 32 + 31) * 4 + 1], 255);
}

// The name is cut at its dot and the first letter made upper case, for letters outside ASCII too:
// ß has two capitals, so the title grows by a letter. ".hidden" has nothing before its dot and
// gives an empty title.
TEST(SourceList, ProgramTitles) {
    namespace x11 = platform::x11;
    EXPECT_EQ(x11::program_title("notepad.exe"), "Notepad");
    EXPECT_EQ(x11::program_title("python3.11"), "Python3");
    EXPECT_EQ(x11::program_title("gnome-calculator"), "Gnome-calculator");
    EXPECT_EQ(x11::program_title("ßtool"), "SStool");
    EXPECT_EQ(x11::program_title("éditeur"), "Éditeur");
    EXPECT_EQ(x11::program_title(".hidden"), "");
    EXPECT_EQ(x11::program_title(""), "");
    EXPECT_EQ(x11::program_name(0xFFFFFFF0u), ""); // no such process
}

// Windows keep their order, and positions are counted from the given screen's corner.
TEST(SnipPicker, WindowsOverlappingTheScreen) {
    std::vector<WindowInfo> windows{
        {"Left", 11, {-50, 10, 10, 60}, false},        // overlaps the left edge
        {"Touching", 12, {-100, 0, 0, 100}, false},    // ends where the screen starts: out
        {"Inside", 13, {1930, 20, 2000, 120}, true},   // on the second screen
        {"Right", 14, {1800, 900, 2100, 1200}, false}, // both
    };
    auto json = picker_windows(windows, {0, 0, 1920, 1080});
    ASSERT_EQ(json.size(), 2u);
    // The whole text is compared, so the order of the keys and the id written as a string count
    // too. The size isn't cut to the screen: from -50 to 10 is 60 wide, though only 10 columns
    // show.
    EXPECT_EQ(json[0].dump(),
              R"({"hwnd":"11","title":"Left","maximized":false,"x":-50,"y":10,"w":60,"h":50})");
    EXPECT_EQ(json[1]["hwnd"], "14");
    // On the second screen 1920 comes off each x, so "Inside" at 1930 is at 10. "Right" spans the
    // border and is in both lists.
    json = picker_windows(windows, {1920, 0, 3840, 1080});
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0].dump(),
              R"({"hwnd":"13","title":"Inside","maximized":true,"x":10,"y":20,"w":70,"h":100})");
}

} // namespace
} // namespace vexlo::engine
