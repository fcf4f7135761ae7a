/*
 * Checks the tick's sound by its strength at chosen pitches, ages ripples and paints them into a
 * small picture whose pixels are read back, and sends real presses through the X display to a
 * running watcher. The sound and picture tests work on fixed numbers. The watcher test hands its
 * queue over before the first press and then polls it, since clicks may arrive after xdotool has
 * returned.
 */
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "engine/clicks.hpp"

using namespace vexlo::engine;
using namespace std::chrono_literals;
namespace paint = vexlo::platform::paint;

namespace {

// Goertzel filter: s1 and s2 hold the last two outputs, which the return combines into the
// magnitude at hz. The step of 2 reads the left channel alone, so the samples must be interleaved
// stereo at 48,000 frames a second. Magnitudes grow with length, so compare readings of one
// buffer.
double goertzel(const std::vector<float>& stereo, double hz) {
    const double w = 2 * M_PI * hz / 48000.0;
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        double s = stereo[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
}

// A picture that starts as zeros, four bytes a pixel. view() points into pixels, so it must not
// outlive this Frame, and at() expects coordinates inside the picture.
struct Frame {
    std::uint32_t width = 400, height = 300;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(static_cast<size_t>(400 * 300 * 4), 0);
    vexlo::MutablePixelView view() { return {pixels.data(), width, height, width * 4}; }
    // blue, green, red
    std::array<int, 3> at(int x, int y) const {
        auto* p = &pixels[static_cast<size_t>((y * width + x) * 4)];
        return {p[0], p[1], p[2]};
    }
};

} // namespace

TEST(ClickMarks, SoundIsOneTickAtItsPartials) {
    auto sound = build_click_sound();
    ASSERT_EQ(sound->size(), 2880u);
    EXPECT_EQ(build_click_sound().get(), sound.get()) << "built once and shared";
    for (size_t i = 0; i < sound->size(); i += 2)
        ASSERT_EQ((*sound)[i], (*sound)[i + 1]);
    EXPECT_GT(goertzel(*sound, 2200), 4 * goertzel(*sound, 1000));
    EXPECT_GT(goertzel(*sound, 5400), 4 * goertzel(*sound, 3800));
    EXPECT_EQ((*sound)[0], 0.0f);
}

TEST(ClickMarks, RippleLifetimeAndAge) {
    std::vector<Click> ripples{{1000, 10, 10}, {1000 + 1, 20, 20}, {9'000'000, 30, 30}};
    const Instant now = 1000 + ripple_lifetime; // the first is exactly one lifetime old
    EXPECT_TRUE(prune_ripples(ripples, now));
    // The third click lies after now, so its age is negative: pruning keeps it, but it gets no
    // mark.
    ASSERT_EQ(ripples.size(), 2u);
    EXPECT_EQ(ripples[0].x, 20) << "age 4,499,999 is still drawn";
    auto marks = ripple_marks(ripples, now, 5, 8);
    ASSERT_EQ(marks.size(), 1u) << "a click later than the drawing time waits";
    // The origin (5, 8) is taken off: 20 - 5 = 15 and 20 - 8 = 12. Age is a fraction of the
    // lifetime, here one unit short of 1.
    EXPECT_DOUBLE_EQ(marks[0].x, 15);
    EXPECT_DOUBLE_EQ(marks[0].y, 12);
    EXPECT_NEAR(marks[0].age, 1.0, 1e-6);
    std::vector<Click> none;
    EXPECT_FALSE(prune_ripples(none, now));
}

TEST(ClickMarks, PaintsRedRingsAndYellowHighlight) {
    struct Case {
        int frame_height;
        double ring_radius; // where the outline of a fresh ripple lies (14 × scale)
    } cases[] = {{1080, 14}, {720, 14 * 0.6667}, {2160, 28}, {400, 14 * 0.6}};
    // The frame height sets the scale, while the picture stays 400 × 300. 720 gives 720 / 1,080 =
    // 0.6667; 400 would give 0.37 but is held at 0.6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame_height);
        Frame f;
        std::vector<paint::RippleMark> ripple{{100, 100, 0}};
        paint::paint_click_marks(f.view(), ripple, std::nullopt, c.frame_height);
        auto ring = f.at(100 + static_cast<int>(std::lround(c.ring_radius)), 100);
        EXPECT_GT(ring[2], 200) << "red ring";
        EXPECT_LT(ring[1], 90);
        auto inside = f.at(100, 100);
        EXPECT_GT(inside[2], 40) << "filled faintly";
        EXPECT_LT(inside[2], 120);
        EXPECT_EQ(f.at(100 + static_cast<int>(c.ring_radius) + 6, 100)[2], 0) << "nothing outside";
    }
    Frame f;
    paint::paint_click_marks(f.view(), {}, paint::RippleMark{200, 150, 0}, 1080);
    auto centre = f.at(200, 150);
    EXPECT_GT(centre[2], 80); // yellow: red and green, no blue
    EXPECT_GT(centre[1], 60);
    EXPECT_LT(centre[0], 10);
    EXPECT_EQ(f.at(200 + 40, 150)[2], 0);
}

TEST(ClickWatcher, LeftAndRightPressesReachTheQueue) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto queue = std::make_shared<ClickQueue>();
    auto watch = start_click_watcher(queue);
    ASSERT_TRUE(watch.has_value()) << watch.error();
    // Polls for about a minute at most (3,000 × 20 ms). On timeout it returns what has come, so
    // callers must check the size.
    auto wait_clicks = [](ClickQueue& from, size_t n) {
        std::vector<Click> got;
        for (int i = 0; i < 3000 && got.size() < n; ++i) {
            auto more = from.take();
            got.insert(got.end(), more.begin(), more.end());
            std::this_thread::sleep_for(20ms);
        }
        return got;
    };
    const Instant before = clock_now();
    ASSERT_EQ(std::system("xdotool mousemove 300 200 click 1 mousemove 310 220 click 3 click 2"), 0);
    auto got = wait_clicks(*queue, 2);
    ASSERT_EQ(got.size(), 2u) << "left and right count, the middle button doesn't";
    EXPECT_EQ(got[0].x, 300);
    EXPECT_EQ(got[0].y, 200);
    EXPECT_EQ(got[1].x, 310);
    EXPECT_GE(got[0].time, before);

    // The recorder's own controls are asked about the press's own position.
    set_press_on_ui([](std::int32_t x, std::int32_t) { return x < 100; });
    // The press to be ignored goes first: had it been queued, it would come out ahead of the one
    // at 400.
    ASSERT_EQ(std::system("xdotool mousemove 50 60 click 1 mousemove 400 60 click 1"), 0);
    got = wait_clicks(*queue, 1);
    ASSERT_EQ(got.size(), 1u) << "presses on our own controls are not marked";
    EXPECT_EQ(got[0].x, 400);
    set_press_on_ui(nullptr);

    // A stopped watcher sends nothing: a new watcher on its own queue shows when the press has
    // come through, rather than a wait for nothing to arrive.
    watch->reset();
    auto later = std::make_shared<ClickQueue>();
    auto next = start_click_watcher(later);
    ASSERT_TRUE(next.has_value()) << next.error();
    ASSERT_EQ(std::system("xdotool click 1"), 0);
    ASSERT_EQ(wait_clicks(*later, 1).size(), 1u) << "the new watcher sees the press";
    EXPECT_TRUE(queue->take().empty()) << "a stopped watcher sends nothing";
}
