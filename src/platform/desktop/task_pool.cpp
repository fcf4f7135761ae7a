#include "platform/desktop/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace vexlo::platform::desktop {

namespace {

class TaskPool {
  public:
    TaskPool() {
        unsigned n = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            m_workers.push_back(start_thread("task-pool", [this](std::stop_token stop) { work(stop); }));
    }

    void push(std::move_only_function<void()> task) {
        {
            std::scoped_lock lock(m_lock);
            m_queue.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

  private:
    void work(std::stop_token stop) {
        for (;;) {
            std::move_only_function<void()> task;
            {
                std::unique_lock lock(m_lock);
                if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); }))
                    return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

    std::mutex m_lock; // guards m_queue
    std::condition_variable_any m_wake;
    std::deque<std::move_only_function<void()>> m_queue;
    std::vector<std::jthread> m_workers;
};

} // namespace

void spawn_task(std::move_only_function<void()> task) {
    // Never destroyed, so its workers live as long as the process: a task may still be running
    // (or waiting on the main thread) when the program exits, and joining it would hold up the
    // exit.
    static auto* pool = new TaskPool();
    pool->push(std::move(task));
}

} // namespace vexlo::platform::desktop
