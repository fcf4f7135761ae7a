/*
 * Pins down how instants turn into media time: the start is taken off, and so is the time spent in
 * pauses. Most tests drive a Clock through start, pause and resume with small made-up instants, so
 * the sums can be done by hand. Elapsed time gives a number even while paused or not started,
 * whereas media time is then empty.
 */
#include <gtest/gtest.h>

#include "engine/clock.hpp"

namespace vexlo::engine {
namespace {

TEST(Clock, BeforeTheBeginThereIsNoMediaTime) {
    Clock clock;
    EXPECT_EQ(clock_elapsed(clock, 1'000), 0);
    EXPECT_EQ(media_time(clock, 1'000), std::nullopt);
    clock_pause(clock, 500); // a pause before the start changes nothing
    EXPECT_FALSE(clock.paused_at);
}

TEST(Clock, PausesAreCutOutHalfOpen) {
    Clock clock;
    clock_start(clock, 100);
    clock_pause(clock, 200);
    clock_resume(clock, 300);
    clock_pause(clock, 500);

    // A pause covers its first instant but not its last. At 300 the clock has run 300 - 100 - 100
    // = 100, following straight on from 99 at 199. The pause at 500 is still open, so later
    // instants have no media time.
    struct Case {
        Instant t;
        std::optional<MediaTime> expected;
    } cases[] = {
        {99, std::nullopt}, {100, 0},   {199, 99},  {200, std::nullopt}, {299, std::nullopt},
        {300, 100},         {301, 101}, {499, 299}, {500, std::nullopt}, {900, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(media_time(clock, c.t), c.expected);
    }
}

TEST(Clock, ElapsedFreezesWhilePausedAndContinuesAfter) {
    Clock clock;
    clock_start(clock, 1'000);
    EXPECT_EQ(clock_elapsed(clock, 1'000), 0);
    EXPECT_EQ(clock_elapsed(clock, 1'400), 400);
    clock_pause(clock, 1'500);
    EXPECT_EQ(clock_elapsed(clock, 1'600), 500);
    EXPECT_EQ(clock_elapsed(clock, 9'000), 500);
    clock_pause(clock, 1'700); // a second pause request keeps the first instant
    EXPECT_EQ(clock.paused_at, 1'500);
    clock_resume(clock, 2'000);
    clock_resume(clock, 2'100); // resuming while running changes nothing
    EXPECT_EQ(clock.pauses.size(), 1u);
    EXPECT_EQ(clock_elapsed(clock, 2'000), 500);
    // 2,250 - 1,000 for the start - 500 for the pause from 1,500 to 2,000 leaves 750.
    EXPECT_EQ(clock_elapsed(clock, 2'250), 750);
    EXPECT_EQ(media_time(clock, 2'250), 750);
    clock_start(clock, 5'000); // starting again forgets the pauses
    EXPECT_TRUE(clock.pauses.empty());
    EXPECT_EQ(media_time(clock, 5'000), 0);
}

TEST(Clock, NowRisesInHundredNanosecondUnits) {
    Instant a = clock_now();
    Instant b = clock_now();
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0);
}

// The face reads what the clock itself would, through a start, pauses and a new start.
TEST(Clock, TheFaceReadsWhatTheClockReads) {
    Clock clock;
    ClockFace face;
    // The face is shown the clock again after each change, before it is read. The last step uses a
    // clock that was not started, so a start or pauses left over in the face would show up.
    auto same_at = [&](const char* step, std::initializer_list<Instant> instants) {
        face.show(clock);
        for (Instant t : instants)
            EXPECT_EQ(face.elapsed(t), clock_elapsed(clock, t)) << step << " at " << t;
    };
    same_at("before the start", {0, 500});
    clock_start(clock, 1'000);
    same_at("running", {1'000, 1'700});
    clock_pause(clock, 2'000);
    same_at("paused", {2'000, 9'000});
    clock_resume(clock, 3'000);
    same_at("going on", {3'000, 3'500});
    clock_pause(clock, 4'000);
    clock_resume(clock, 4'500);
    same_at("after two pauses", {5'000});
    clock = Clock{};
    same_at("started over", {6'000});
}

TEST(Clock, AudioFramesAreRoundedDown) {
    // A second is 10,000,000 units and 48,000 frames, so a frame lasts 208.33 units: 208 is still
    // in frame 0 and 209 is in frame 1. The last case is 1,000 hours, where the count no longer
    // fits in 32 bits.
    struct Case {
        MediaTime t;
        std::int64_t frame;
    } cases[] = {{0, 0},
                 {208, 0},
                 {209, 1},
                 {10'000'000, 48'000},
                 {10'000'208, 48'000},
                 {36'000'000'000'000, 172'800'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(audio_frame_at(c.t), c.frame);
    }
}

} // namespace
} // namespace vexlo::engine
