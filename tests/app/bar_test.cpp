/*
 * Checks the bar's calculations without opening a window: where it opens, how a recording's size
 * reads and whether the pointer is on it. Monitors, rectangles and places are passed in as plain
 * values. Places are in screen pixels, hit rectangles in CSS pixels from the window's corner.
 */
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "app/core/view.hpp"
#include "app/desktop/bar.hpp"
#include "app/desktop/hit_test.hpp"

using namespace vexlo::app;
using vexlo::platform::desktop::Monitor;

TEST(Bar, PlacedAtTheSavedCornerOrBottomCentre) {
    Monitor full{.bounds = {0, 0, 1920, 1080}, .workarea = {0, 0, 1920, 1040}, .scale = 1.0, .primary = true};
    // At scale 1.5 the 1000 by 540 window covers 1500 by 810 pixels, so it opens at (2560 - 1500)
    // / 2 = 530 and 1400 - 810 = 590.
    Monitor hidpi{
        .bounds = {0, 0, 2560, 1440}, .workarea = {0, 0, 2560, 1400}, .scale = 1.5, .primary = true};
    Monitor right{.bounds = {1920, 0, 3840, 1080}, .workarea = {1920, 0, 3840, 1080}, .scale = 1.0};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::optional<BarPosition> saved;
        // With no monitors the expected corner is that of an empty area at the origin: (0 - 1000)
        // / 2 = -500 and 0 - 540 = -540.
        BarPosition expected;
    } cases[] = {
        {"nothing saved", {full}, std::nullopt, {460, 500}},
        {"nothing saved, scale 1.5", {hidpi}, std::nullopt, {530, 590}},
        {"saved on a monitor", {full, right}, BarPosition{2100, 300}, {2100, 300}},
        {"saved on a monitor since unplugged", {full}, BarPosition{2100, 300}, {460, 500}},
        {"corner off screen, body on it", {full}, BarPosition{-300, -200}, {-300, -200}},
        {"no monitors at all", {}, BarPosition{10, 10}, {-500, -540}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar_position(c.saved, c.monitors), c.expected);
    }
}

// The same cases as the page's own size format (tests/ui/bar.test.js): the log and the pill
// give a recording the same size.
TEST(Bar, SizeTextMatchesThePill) {
    // The decimal goes once rounding reaches 10, so 9.96 gives "10 MB", not "10.0 MB"; negative
    // and non-finite sizes read as zero.
    const std::pair<double, const char*> cases[] = {
        {4.25, "4.3 MB"}, {4.6, "4.6 MB"},  {9.94, "9.9 MB"}, {9.96, "10 MB"}, {37.4, "37 MB"},
        {250, "250 MB"},  {0.04, "0.0 MB"}, {-1, "0.0 MB"},   {NAN, "0.0 MB"}, {INFINITY, "0.0 MB"},
    };
    for (const auto& [mb, text] : cases) {
        SCOPED_TRACE(mb);
        EXPECT_EQ(size_text(mb), text);
    }
}

TEST(HitTest, PointerOnTheRectanglesWithTheirMargin) {
    // Spans x 100 to 400 and y 400 to 444, so (406, 450) is 6 px past both far edges.
    std::vector<HitRect> pill{{100, 400, 300, 44}};
    BarPlace at1{0, 0, 1.0};
    EXPECT_TRUE(pointer_on_bar(pill, at1, 95, 420)) << "5 CSS px left of the pill";
    EXPECT_FALSE(pointer_on_bar(pill, at1, 93, 420)) << "7 CSS px left of it";
    EXPECT_TRUE(pointer_on_bar(pill, at1, 406, 450)) << "the margin's far corner";
    EXPECT_FALSE(pointer_on_bar({}, at1, 200, 420)) << "nothing reported: all click-through";
    // At scale 1.5 with the window at (100, 200), the pointer at (250, 350) is at CSS (100, 100).
    std::vector<HitRect> dot{{100, 100, 0, 0}};
    EXPECT_TRUE(pointer_on_bar(dot, BarPlace{100, 200, 1.5}, 250, 350));
    EXPECT_FALSE(pointer_on_bar(dot, BarPlace{100, 200, 1.5}, 250 + 11, 350)) << "7.3 CSS px away";
}
