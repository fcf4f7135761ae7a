#include "platform/desktop/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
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
            m_workers.start("task-pool", [this](std::stop_token stop) { work(stop); });
    }

    void push(std::move_only_function<void()> task) {
        {
            std::scoped_lock lock(m_lock);
            m_queue.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

    // The queued tasks go, outside the lock, as what they hold may take a while to let go.
    void stop() {
        std::deque<std::move_only_function<void()>> dropped;
        {
            std::scoped_lock lock(m_lock);
            dropped.swap(m_queue);
        }
        m_workers.request_stop();
    }

    std::size_t reap() { return m_workers.reap(); }

  private:
    void work(std::stop_token stop) {
        while (!stop.stop_requested()) {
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
    ThreadGroup m_workers; // last: its workers are joined before the queue goes
};

// The running pool, and the ended ones whose workers may still be in a task. Never destroyed:
// the end of the program empties them (stop_task_pool, reap_task_pools) before it leaves.
struct Pools {
    std::mutex lock; // guards both
    std::unique_ptr<TaskPool> running;
    std::vector<std::unique_ptr<TaskPool>> ended;
    bool closed = false; // stopped for the end: no new pool starts until it opens again
};

Pools& pools() {
    static auto* p = new Pools;
    return *p;
}

} // namespace

void spawn_task(std::move_only_function<void()> task) {
    auto& p = pools();
    std::unique_lock hold(p.lock);
    if (p.closed) {
        // The program is ending: a task now would outlive what it uses. It goes unrun, freed
        // outside the lock.
        hold.unlock();
        return;
    }
    if (!p.running)
        p.running = std::make_unique<TaskPool>();
    p.running->push(std::move(task));
}

void open_task_pool() {
    auto& p = pools();
    std::scoped_lock hold(p.lock);
    p.closed = false;
}

void stop_task_pool() {
    auto& p = pools();
    std::scoped_lock hold(p.lock);
    p.closed = true;
    if (!p.running)
        return;
    p.running->stop();
    p.ended.push_back(std::move(p.running));
}

std::size_t reap_task_pools() {
    auto& p = pools();
    std::vector<std::unique_ptr<TaskPool>> done; // freed after the lock: their workers have returned
    std::size_t running = 0;
    std::scoped_lock hold(p.lock);
    for (auto& pool : p.ended)
        if (const std::size_t n = pool->reap())
            running += n;
        else
            done.push_back(std::move(pool));
    std::erase(p.ended, nullptr);
    return running;
}

} // namespace vexlo::platform::desktop
