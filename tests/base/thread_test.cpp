#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

#include "base/thread.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The name the thread shows (in top -H and /proc), read on the thread itself.
std::string shown_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Threads, NamesShowAndLongOnesAreCutAt15) {
    std::string short_name, long_name;
    start_thread("bar-hit-test", [&] { short_name = shown_name(); }).join();
    start_thread("a-name-longer-than-fifteen", [&] { long_name = shown_name(); }).join();
    EXPECT_EQ(short_name, "bar-hit-test");
    EXPECT_EQ(long_name, "a-name-longer-t") << "cut, not refused (which would leave the old name)";
}

TEST(Threads, StoppedWithinWaitsItsTimeOrUntilStopped) {
    std::stop_source never;
    auto t0 = Clock::now();
    EXPECT_FALSE(stopped_within(never.get_token(), 50ms));
    EXPECT_GE(Clock::now() - t0, 50ms);

    bool stopped = false;
    // Waiting ten minutes, it ends well before a minute is up only because it was stopped.
    auto waiter =
        start_thread("waiter", [&](std::stop_token stop) { stopped = stopped_within(stop, 10min); });
    t0 = Clock::now();
    waiter.request_stop();
    waiter.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(Clock::now() - t0, 60s);
}

TEST(Threads, GroupJoinsEndedJobsAndStopsTheRestWhenItGoes) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> stopped{false};
    auto t0 = Clock::now();
    {
        ThreadGroup jobs;
        jobs.start("held", [released] { released.wait(); });
        jobs.start("quick", [] {});
        jobs.start("stoppable", [&](std::stop_token stop) { stopped = stopped_within(stop, 10min); });
        // "quick" ends by itself and is joined; the others run on.
        for (auto end = Clock::now() + 60s; Clock::now() < end && jobs.reap() > 2;)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(jobs.reap(), 2u);
        release.set_value();
        for (auto end = Clock::now() + 60s; Clock::now() < end && jobs.reap() > 1;)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(jobs.reap(), 1u);
    } // the group asks "stoppable" to stop and joins it
    EXPECT_TRUE(stopped);
    EXPECT_LT(Clock::now() - t0, 60s) << "stopped, not waited out";
}

TEST(Threads, AParkedThreadIsJoinedOnceItSaysItHasEnded) {
    const std::size_t before = reap_parked_threads();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto stuck = start_thread("stuck", [released, ended] {
        released.wait();
        ended->store(true);
    });
    park_thread(std::move(stuck), ended);
    EXPECT_EQ(reap_parked_threads(), before + 1) << "still running: kept, not joined on the spot";
    release.set_value();
    for (auto end = Clock::now() + 60s; Clock::now() < end && reap_parked_threads() > before;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(reap_parked_threads(), before);
}

// The end of the program asks a group's threads and the parked ones to stop, and goes on without
// waiting; each ends in its own time and is reaped then.
TEST(Threads, TheEndAsksGroupsAndParkedThreadsToStopWithoutWaiting) {
    const std::size_t before = reap_parked_threads();
    std::promise<void> release;
    auto released = release.get_future().share();
    ThreadGroup jobs;
    jobs.start("stoppable", [](std::stop_token stop) { stopped_within(stop, 10min); });
    jobs.start("held", [released] { released.wait(); });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    park_thread(start_thread("parked",
                             [ended](std::stop_token stop) {
                                 stopped_within(stop, 10min);
                                 ended->store(true);
                             }),
                ended);
    jobs.request_stop();
    stop_parked_threads();
    for (auto end = Clock::now() + 60s;
         Clock::now() < end && (jobs.reap() > 1 || reap_parked_threads() > before);)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(jobs.reap(), 1u) << "the one that doesn't heed a stop runs on";
    EXPECT_EQ(reap_parked_threads(), before);
    release.set_value();
}

} // namespace
} // namespace vexlo
