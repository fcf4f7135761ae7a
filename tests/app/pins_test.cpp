// The size and place rules of pins, without windows.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "app/snipping/pins.hpp"

using namespace vexlo::app;

// Both sides share one factor, the smallest of 1, 60% of the area's width over the picture's width
// and the same for the height. Only then is each side raised to 40 by itself, so a raised pin
// loses the picture's shape: 3000 x 10 gets 1152 / 3000 = 0.384, which gives 1152 x 3.84 and then
// 1152 x 40.
TEST(PinRules, FirstSizeFitsSixtyPercentNeverEnlargesAndKeepsForty) {
    struct Case {
        const char* name;
        std::int64_t area_w, area_h;
        std::uint32_t picture_w, picture_h;
        PinSize size;
    } cases[] = {
        // The height's factor 0.2889 wins; 623.99… rounds toward zero.
        {"4K on a 1920 x 1040 work area", 1920, 1040, 3840, 2160, {1109, 623}},
        {"flat picture raised to 40", 2560, 1400, 300, 20, {300, 40}},
        {"narrow picture raised to 40", 1920, 1040, 10, 500, {40, 500}},
        {"wide and flat: shrunk, then raised", 1920, 1040, 3000, 10, {1152, 40}},
        {"fits already", 1920, 1040, 640, 480, {640, 480}},
        {"no work area", 0, 0, 800, 600, {40, 40}},
        {"empty picture", 1920, 1040, 0, 0, {40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pin_first_size(c.area_w, c.area_h, c.picture_w, c.picture_h), c.size);
    }
}

// The offset is 28 times the scale times n modulo 6: pin 5 at 1.25 gives 35 * 5 = 175, and the
// largest n leaves 3, hence 84. A scale that is not a number gives 0, and too large a product
// stops at the 32-bit maximum.
TEST(PinRules, OffsetStepsByTwentyEightTimesTheScaleAndRepeatsEverySixPins) {
    struct Case {
        const char* name;
        double scale;
        std::uint64_t n;
        std::int32_t offset;
    } cases[] = {
        {"first pin at 1.5", 1.5, 1, 42},
        {"sixth pin at the centre", 1.5, 6, 0},
        {"seventh pin as the first", 1.5, 7, 42},
        {"fifth pin at 1.25", 1.25, 5, 175},
        {"the last number", 1.0, std::numeric_limits<std::uint64_t>::max(), 84},
        {"no scale", std::nan(""), 1, 0},
        {"a scale beyond 32 bits", 1e300, 1, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pin_offset(c.scale, c.n), c.offset);
    }
}

// The step is held between -0.5 and 1 before it changes the window's width; the width is then
// limited, and the height follows from the picture's shape. From 780 a step of 0.1 gives 858, cut
// to 4 * 200 = 800.
TEST(PinRules, ResizeStepsWithinTheFloorsAndCapsAndKeepsTheShape) {
    struct Case {
        const char* name;
        std::int64_t window_w;
        // Without a step the width stays, and the height is still worked out from the picture.
        std::optional<double> by;
        std::uint32_t picture_w, picture_h;
        PinSize size;
    } cases[] = {
        {"a step up from 500", 500, 0.1, 1000, 500, {550, 275}},
        {"a step down from 500", 500, -0.1, 1000, 500, {450, 225}},
        {"no step", 500, std::nullopt, 1000, 500, {500, 250}},
        {"by 5 doubles", 500, 5.0, 1000, 500, {1000, 500}},
        {"by -0.9 halves", 500, -0.9, 1000, 500, {250, 125}},
        {"never narrower than 60", 62, -0.1, 1000, 500, {60, 30}},
        {"height floor of 30", 100, -0.5, 1000, 100, {60, 30}},
        {"never wider than four times the picture", 780, 0.1, 200, 100, {800, 400}},
        {"height rounds toward zero", 70, -0.1, 1000, 500, {63, 31}},
        // Four times 10 is below 60: the pin moves between 40 and 60 and keeps the shape.
        {"10 px wide, a step up", 40, 0.1, 10, 30, {44, 132}},
        {"10 px wide, shrunk to four times", 40, -0.5, 10, 30, {40, 120}},
        {"10 px wide, grown to 60", 40, 5.0, 10, 30, {60, 180}},
        {"1 px wide", 40, 0.1, 1, 1, {44, 44}},
        {"a window of no width", 0, 0.1, 300, 200, {60, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pin_resized(c.window_w, c.by, c.picture_w, c.picture_h), c.size);
    }
}
