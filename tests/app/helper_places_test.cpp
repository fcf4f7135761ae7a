// Where the dragged bubble and inlay snap to, where the post-snip card goes, where the inlay sits and how big
// it is, and when drawing may be on: the rules, without windows.
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/control/actions.hpp"
#include "app/core/state.hpp"
#include "app/recording/corners.hpp"
#include "app/recording/drawing.hpp"
#include "app/recording/inlay.hpp"
#include "app/snipping/card_window.hpp"
#include "platform/desktop/main_thread.hpp"

using namespace vexlo;
using namespace vexlo::app;
namespace fs = std::filesystem;

// The window's centre is compared with the region's middle on each axis by itself. Rect::at takes
// a position and a size, while Rect{...} takes the four edges. For the recorded window, the centre
// is (2100 + 104, 150 + 104) = (2204, 254) and the region's middle is (2300, 500), so it is left
// of and above it: "tl".
TEST(Corners, TheCentreDecidesAndTheMiddleLinesGoToBottomAndRight) {
    const Rect screen{0, 0, 1920, 1040};
    struct Case {
        const char* name;
        Rect window;
        Rect region;
        // First letter t or b, second l or r.
        const char* corner;
    } cases[] = {
        {"top left", Rect::at(100, 80, 208, 208), screen, "tl"},
        {"top right", Rect::at(1500, 10, 208, 208), screen, "tr"},
        {"bottom left", Rect::at(10, 700, 208, 208), screen, "bl"},
        {"lower right quarter", Rect::at(1000, 600, 400, 237), screen, "br"},
        // Centre (960, 520) lies on both middle lines.
        {"centre on the middle", Rect::at(856, 416, 208, 208), screen, "br"},
        {"one pixel up and left of it", Rect::at(855, 415, 208, 208), screen, "tl"},
        // While a window is recorded its own corners count, wherever it is.
        {"recorded window", Rect::at(2100, 150, 208, 208), Rect{2000, 100, 2600, 900}, "tl"},
        {"region far to the left", Rect::at(100, 100, 200, 200), Rect{-3000, -2000, -1000, 0}, "br"},
    };
    for (const auto& c : cases) {
        // Names the table row in a failure message, since every row fails on the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(corner_of(c.window, c.region), c.corner);
    }
}

// The size letter fixes the width of the copy (S 280, M 400, L 560), the aspect gives its height,
// and a 6 px border goes round both. For L without an aspect that is 560 / (16 / 9) = 315, so 572
// by 327 with the border.
TEST(InlayPlace, SizeInsetAndCorner) {
    const Rect work{0, 0, 1920, 1040};
    struct Case {
        const char* name;
        Rect region;
        // Width over height, held between 0.5 and 3: 0.2 gives 400 / 0.5 + 12 = 812, and 10 gives
        // 280 / 3 + 12 = 105, truncated.
        std::optional<double> aspect;
        const char* size;
        const char* corner;
        // Multiplies the 18 px margin and the 6 px border as well as the size.
        double scale;
        // Left, top, width, height, then how far inside the copy starts.
        InlayPlace place;
    } cases[] = {
        // (400 + 12) × 1.5 by (225 + 12) × 1.5 = 355.5, truncated; the copy 9 px inside.
        {"M at 150 %, 16:9", work, 1600.0 / 900.0, "M", "tr", 1.5, {1920 - 618 - 27, 27, 618, 355, 9}},
        {"a very tall window counts as 1:2", work, 0.2, "M", "tl", 1.0, {18, 18, 412, 812, 6}},
        {"a very wide one as 3:1", work, 10.0, "S", "tl", 1.0, {18, 18, 292, 105, 6}},
        {"no aspect is 16:9", work, std::nullopt, "L", "tl", 1.0, {18, 18, 572, 327, 6}},
        {"an unknown size is M", work, 2.0, "XL", "tl", 1.0, {18, 18, 412, 212, 6}},
        {"bottom left of a recorded area",
         Rect{100, 100, 1100, 700},
         2.0,
         "M",
         "bl",
         1.0,
         {118, 700 - 18 - 212, 412, 212, 6}},
        {"an empty corner is bottom right",
         work,
         2.0,
         "M",
         "",
         1.0,
         {1920 - 412 - 18, 1040 - 18 - 212, 412, 212, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inlay_place(c.region, c.aspect, c.size, c.corner, c.scale), c.place);
    }
}

TEST(Drawing, OnlyDuringATakeThatCanShowIt) {
    const fs::path dir = fs::temp_directory_path() / ("vexlo-drawing-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Built after XDG_CONFIG_HOME is set, so that a configuration path looked up through it falls
    // in the temporary directory.
    App app{Settings{}};
    struct Case {
        const char* name;
        Phase phase;
        // Here drawing is the value before the action; after is the one expected from it.
        bool can_draw, drawing;
        const char* action;
        bool after;
    } cases[] = {
        {"draw turns it on while recording", Phase::Recording, true, false, "draw", true},
        {"draw turns it off again", Phase::Recording, true, true, "draw", false},
        {"while paused", Phase::Paused, true, false, "draw", true},
        {"drawOff", Phase::Paused, true, true, "drawOff", false},
        {"drawOff never turns it on", Phase::Recording, true, false, "drawOff", false},
        {"not when it can't show", Phase::Recording, false, false, "draw", false},
        {"not in the countdown", Phase::Countdown, true, false, "draw", false},
        {"not while idle", Phase::Idle, true, false, "draw", false},
        {"not while saving, and a stale one goes", Phase::Saving, true, true, "draw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The rows share one App, so each sets all three fields anew. The block ends the lock
            // before run_action, which has to reach the same state.
            auto st = app.state.lock();
            st->phase = c.phase;
            st->canDraw = c.can_draw;
            st->drawing = c.drawing;
        }
        const auto seq = app.state.lock()->publish_seq;
        run_action(app, c.action, std::nullopt);
        EXPECT_EQ(app.state.lock()->drawing, c.after);
        // Exactly one publish for each action, also when drawing keeps its value, as with drawOff
        // while it is already off.
        EXPECT_EQ(app.state.lock()->publish_seq, seq + 1) << "publishes";
    }
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// draw_blocked answers the reason why strokes can't show, or nothing when they can. Its second
// argument says whether a compositing manager runs.
TEST(Drawing, WhatKeepsItFromShowing) {
    using engine::TargetKind;
    EXPECT_TRUE(draw_blocked(TargetKind::Window, true)) << "a window captured on its own";
    EXPECT_FALSE(draw_blocked(TargetKind::WindowRegion, true))
        << "a window recorded through its screen region";
    EXPECT_FALSE(draw_blocked(TargetKind::Screen, true));
    EXPECT_FALSE(draw_blocked(TargetKind::Area, true));
    // Only the kinds that pass with a compositing manager, so the reason found here can come from
    // nothing but its absence.
    for (auto kind : {TargetKind::Screen, TargetKind::WindowRegion, TargetKind::Area}) {
        auto why = draw_blocked(kind, false);
        // An assertion, as the next line reads the reason through the optional.
        ASSERT_TRUE(why) << "without a compositing manager";
        EXPECT_NE(why->find("compositing"), std::string::npos) << *why;
    }
}

TEST(Inlay, AnythingButALiveWindowTurnsItOff) {
    const fs::path dir = fs::temp_directory_path() / ("vexlo-inlay-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    platform::desktop::MainThread::adopt(); // no window exists: nothing waits on a main loop
    App app{Settings{}};
    // No argument, a number, a screen, window id 0, an area and an id that isn't a number: none of
    // them names a window that could be inlaid.
    for (const std::optional<nlohmann::json>& arg :
         {std::optional<nlohmann::json>{}, std::optional<nlohmann::json>{nlohmann::json(12)},
          std::optional<nlohmann::json>{"screen:nowhere"}, std::optional<nlohmann::json>{"window:0"},
          std::optional<nlohmann::json>{"area:1:0,0,10,10"}, std::optional<nlohmann::json>{"window:abc"}}) {
        SCOPED_TRACE(arg ? arg->dump() : "none");
        {
            auto st = app.state.lock();
            // Put back before each argument, so that every round has an inlay to turn off.
            st->inlay_window = 77;
            st->inlay_title = "Terminal";
        }
        run_action(app, "inlay", arg);
        // Taken only after the action has returned, and let go at the end of the round, before the
        // next one locks the state again.
        auto st = app.state.lock();
        EXPECT_FALSE(st->inlay_window);
        EXPECT_EQ(st->inlay_title, "");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// The card is 368 by 300 at scale 1, and its place is the work area's right and bottom edges less
// the scaled size. At 1.5 it is 552 by 450, so 2560 - 552 = 2008 and 1400 - 450 = 950.
TEST(CardPlace, TheCardIsScaledAndFlushWithTheWorkAreasBottomRight) {
    struct Case {
        const char* name;
        // Edges in desktop coordinates, not sizes: a monitor left of the origin can end at 0,
        // which puts the card at a negative x.
        std::int64_t right, bottom;
        double scale;
        CardPlace place;
    } cases[] = {
        {"100 %", 1920, 1040, 1.0, {1552, 740, 368, 300}},
        {"150 % above a panel", 2560, 1400, 1.5, {2008, 950, 552, 450}},
        {"125 % truncates", 1920, 1080, 1.25, {1460, 705, 460, 375}},
        {"a second monitor to the left", 0, 1080, 1.0, {-368, 780, 368, 300}},
        {"an unknown work area counts as 0", 0, 0, 1.0, {-368, -300, 368, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card_place(c.right, c.bottom, c.scale), c.place);
    }
}
