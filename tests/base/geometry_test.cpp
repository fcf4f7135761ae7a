/*
 * Checks the rectangle arithmetic behind monitors and windows with plain numbers, so no display is
 * needed. Rectangles are written as left, top, right and bottom, with negative coordinates for
 * monitors left of the origin. The monitor and panel rules run through tables of named cases, each
 * independent of the others.
 */
#include <gtest/gtest.h>

#include "base/geometry.hpp"

namespace vexlo {
namespace {

// settle_primary accepts this local type, which has just the bounds it reads and the mark it sets.
struct Monitor {
    Rect bounds;
    bool primary = false;
};

// The one rule both monitor lists keep: the system's mark, else the monitor at (0,0), else the
// first; always exactly one.
TEST(Geometry, PrimaryMonitorRule) {
    const Rect left{-1920, 0, 0, 1080}, origin{0, 0, 2560, 1440}, right{2560, 0, 4480, 1080};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        int expected; // index of the primary; -1 for none
    } cases[] = {
        {"marked", {{left}, {origin}, {right, true}}, 2},
        {"two marked: the first", {{left, true}, {origin}, {right, true}}, 0},
        {"none marked: the one at (0,0)", {{left}, {right}, {origin}}, 2},
        {"none marked, none at (0,0): the first", {{left}, {right}}, 0},
        {"no monitors", {}, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle_primary(c.monitors);
        // Every monitor is compared, not only the expected one, so a second mark left standing
        // fails too.
        for (int i = 0; i < static_cast<int>(c.monitors.size()); ++i)
            EXPECT_EQ(c.monitors[static_cast<std::size_t>(i)].primary, i == c.expected) << i;
    }
}

TEST(Geometry, IntersectionIsEmptyAtZeroWhenApart) {
    // The larger left and top and the smaller right and bottom: 50, 0, 100, 60. Touching edges
    // would give a strip of no width at 100, which must come back as the zero rectangle instead.
    EXPECT_EQ(intersect({0, 0, 100, 100}, {50, -10, 200, 60}), (Rect{50, 0, 100, 60}));
    EXPECT_EQ(intersect({0, 0, 100, 100}, {100, 0, 200, 100}), Rect{}) << "touching edges";
    // Takes a position and a size: -5 + 20 = 15 and 10 + 30 = 40.
    EXPECT_EQ(Rect::at(-5, 10, 20, 30), (Rect{-5, 10, 15, 40}));
}

// Panels that reserve no strip keep windows out of it all the same; those that do, or lie apart
// from the monitor's edges, change nothing.
TEST(Geometry, WorkAreaClearOfPanels) {
    // The corner tray is 25 wide and 27 high, so giving up the column at the right costs less than
    // the row below, and the work area ends at 1895.
    const Rect screen{0, 0, 1920, 1080}, right_screen{1920, 0, 3840, 1080};
    struct Case {
        const char* name;
        Rect work, bounds;
        std::vector<Rect> panels;
        Rect expected;
    } cases[] = {
        {"none", screen, screen, {}, screen},
        {"a tray in the corner: its thinner strip",
         screen,
         screen,
         {{1895, 1053, 1920, 1080}},
         {0, 0, 1895, 1080}},
        {"a bottom panel", screen, screen, {{0, 1040, 1920, 1080}}, {0, 0, 1920, 1040}},
        {"a top panel and a left one",
         screen,
         screen,
         {{0, 0, 1920, 30}, {0, 30, 48, 1080}},
         {48, 30, 1920, 1080}},
        {"already reserved", {0, 0, 1920, 1040}, screen, {{0, 1040, 1920, 1080}}, {0, 0, 1920, 1040}},
        {"inside a reserved strip",
         {0, 0, 1920, 1040},
         screen,
         {{1880, 1050, 1920, 1080}},
         {0, 0, 1920, 1040}},
        {"away from the edges", screen, screen, {{900, 500, 1000, 600}}, screen},
        {"past the middle", screen, screen, {{0, 400, 1920, 1080}}, screen},
        {"on another monitor", screen, screen, {{3815, 1053, 3840, 1080}}, screen},
        {"at the edge of a monitor on the right",
         right_screen,
         right_screen,
         {{3815, 1053, 3840, 1080}},
         {1920, 0, 3815, 1080}},
        {"at its left edge, where the first monitor ends",
         right_screen,
         right_screen,
         {{1920, 1000, 1960, 1080}},
         {1960, 0, 3840, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clear_of_panels(c.work, c.bounds, c.panels), c.expected);
    }
}

} // namespace
} // namespace vexlo
