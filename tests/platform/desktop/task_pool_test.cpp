// The page commands' task pool at the end of the program: its workers end once their task in hand
// returns, what was still queued is dropped, and none is left running.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "platform/desktop/task_pool.hpp"
#include "thread_watch.hpp"

namespace vexlo::platform::desktop {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, EndedItsWorkersFinishTheirTaskDropTheQueueAndGo) {
    std::atomic<int> ran{0};
    spawn_task([&] { ++ran; });
    ASSERT_TRUE(test::eventually([&] { return ran == 1; }));
    ASSERT_NE(test::thread_named("task-pool"), 0);

    // Every worker busy until released, and one more task waiting behind them.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> busy{0};
    const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i)
        spawn_task([&, released] {
            ++busy;
            released.wait();
            ++ran;
        });
    ASSERT_TRUE(test::eventually([&] { return busy == int(workers); }));
    spawn_task([&] { ran += 100; });

    stop_task_pool();
    EXPECT_EQ(reap_task_pools(), workers) << "a task in hand isn't cut short";
    release.set_value();
    EXPECT_TRUE(test::eventually([] { return reap_task_pools() == 0; }));
    EXPECT_EQ(ran, 1 + int(workers)) << "the queued task was dropped";
    EXPECT_EQ(test::thread_named("task-pool"), 0) << "every worker was joined";

    // A task after the end, which would outlive what it uses, starts nothing; once the pool is
    // opened again (a new App), a task starts a pool of its own.
    spawn_task([&] { ran += 1000; });
    EXPECT_EQ(test::thread_named("task-pool"), 0) << "no pool starts while it is closed";
    open_task_pool();
    spawn_task([&] { ++ran; });
    EXPECT_TRUE(test::eventually([&] { return ran == 2 + int(workers); }));
    stop_task_pool();
    EXPECT_TRUE(test::eventually([] { return reap_task_pools() == 0; }));
}

} // namespace
} // namespace vexlo::platform::desktop
