#include "platform/desktop/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace vexlo::platform::desktop {

namespace {

class TaskPool {
public:
    TaskPool() {
        unsigned n = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            m_workers.emplace_back([this](std::stop_token stop) { work(stop); });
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
        pthread_setname_np(pthread_self(), "task-pool");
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
    // Never destroyed: tasks may still be running when the program exits.
    static auto* pool = new TaskPool();
    pool->push(std::move(task));
}

} // namespace vexlo::platform::desktop
