// The snapshot's rules that need no display: which windows may be picked, and the pointer's
// picture turned from premultiplied to straight alpha.
#include <gtest/gtest.h>

#include "platform/x11/snapshot.hpp"
#include "snip/snapshot.hpp"

namespace vexlo::snip {
namespace {

TEST(SnapshotRules, PickableWindows) {
    const WindowFacts shown{true,    false, false, false, false, false, 77, vexlo::Rect{10, 20, 310, 220},
                            "Editor"};
    struct Case {
        const char* name;
        WindowFacts facts;
        std::optional<std::string> title; // none: left out
    };
    auto with = [&](auto change) {
        WindowFacts f = shown;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"an ordinary window", shown, "Editor"},
        {"one of ours", with([](WindowFacts& f) { f.pid = 42; }), std::nullopt},
        {"owner unknown", with([](WindowFacts& f) { f.pid.reset(); }), "Editor"},
        {"not shown", with([](WindowFacts& f) { f.viewable = false; }), std::nullopt},
        {"minimized", with([](WindowFacts& f) { f.minimized = true; }), std::nullopt},
        {"on another desktop", with([](WindowFacts& f) { f.other_desktop = true; }), std::nullopt},
        {"the desktop", with([](WindowFacts& f) { f.desktop = true; }), std::nullopt},
        {"no title", with([](WindowFacts& f) { f.title.reset(); }), std::nullopt},
        {"a blank title", with([](WindowFacts& f) { f.title = " \t\n "; }), std::nullopt},
        {"a title kept as read", with([](WindowFacts& f) { f.title = "  Notes "; }), "  Notes "},
        {"a title that isn't UTF-8 is mended", with([](WindowFacts& f) { f.title = "a\xff"; }),
         "a\xEF\xBF\xBD"},
        {"a dock without a title", with([](WindowFacts& f) {
             f.dock = true;
             f.title = "";
         }),
         "Taskbar"},
        {"a dock with a title", with([](WindowFacts& f) {
             f.dock = true;
             f.title = "Panel";
         }),
         "Panel"},
        {"7 wide", with([](WindowFacts& f) { f.frame = vexlo::Rect::at(0, 0, 7, 100); }), std::nullopt},
        {"7 high", with([](WindowFacts& f) { f.frame = vexlo::Rect::at(0, 0, 100, 7); }), std::nullopt},
        {"8 × 8", with([](WindowFacts& f) { f.frame = vexlo::Rect::at(-4, -4, 8, 8); }), "Editor"},
        {"frame unknown", with([](WindowFacts& f) { f.frame.reset(); }), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picked = pickable_window(1234, c.facts, 42);
        ASSERT_EQ(picked.has_value(), c.title.has_value());
        if (!picked)
            continue;
        EXPECT_EQ(picked->title, *c.title);
        EXPECT_EQ(picked->window, 1234u);
        EXPECT_EQ(picked->frame, *c.facts.frame);
    }
    auto maximized = pickable_window(9, with([](WindowFacts& f) { f.maximized = true; }), 42);
    ASSERT_TRUE(maximized);
    EXPECT_TRUE(maximized->maximized);
}

TEST(SnapshotRules, PointerPictureBecomesStraightAlpha) {
    struct Case {
        const char* name;
        std::vector<unsigned long> argb;
        std::optional<std::vector<std::uint8_t>> rgba;
    };
    const Case cases[] = {
        {"opaque keeps its colour", {0xFF102030}, std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF}},
        {"half transparent is un-premultiplied", {0x80402010}, std::vector<std::uint8_t>{127, 63, 31, 0x80}},
        {"a colour brighter than its alpha allows is capped",
         {0x10FF0810},
         std::vector<std::uint8_t>{255, 127, 255, 0x10}},
        {"transparent becomes all zeros",
         {0x00FFFFFF, 0xFF000000},
         std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 255}},
        {"only the low 32 bits of a long count",
         {0xABCD'0000'FF01'0203ul},
         std::vector<std::uint8_t>{1, 2, 3, 255}},
        {"wholly transparent is no picture", {0x00000000, 0x00FFFFFF}, std::nullopt},
        {"nothing is no picture", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::x11::straight_rgba(c.argb), c.rgba);
    }
}

} // namespace
} // namespace vexlo::snip
