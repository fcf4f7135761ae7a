#include <gtest/gtest.h>

#include "base/geometry.hpp"

namespace vexlo {
namespace {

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
        for (int i = 0; i < static_cast<int>(c.monitors.size()); ++i)
            EXPECT_EQ(c.monitors[static_cast<std::size_t>(i)].primary, i == c.expected) << i;
    }
}

TEST(Geometry, IntersectionIsEmptyAtZeroWhenApart) {
    EXPECT_EQ(intersect({0, 0, 100, 100}, {50, -10, 200, 60}), (Rect{50, 0, 100, 60}));
    EXPECT_EQ(intersect({0, 0, 100, 100}, {100, 0, 200, 100}), Rect{}) << "touching edges";
    EXPECT_EQ(Rect::at(-5, 10, 20, 30), (Rect{-5, 10, 15, 40}));
}

} // namespace
} // namespace vexlo
