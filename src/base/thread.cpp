#include "base/thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <pthread.h>

namespace vexlo {

namespace {

// Never destroyed: a thread still stuck at the end must not be joined, which would hang it; the end
// waits for them a bounded time (app::end_app) and leaves the rest to std::quick_exit.
ThreadGroup& parking() {
    static auto* p = new ThreadGroup;
    return *p;
}

} // namespace

void name_this_thread(const char* name) {
    char shown[16] = {};
    std::strncpy(shown, name, sizeof shown - 1);
    pthread_setname_np(pthread_self(), shown);
}

bool run_with_stack(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
    struct Job {
        const char* name;
        const std::function<void()>* body;
    } job{name, &body};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            name_this_thread(j->name);
            (*j->body)();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

bool stopped_within(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock hold(lock);
    wake.wait_for(hold, stop, duration, [] { return false; });
    return stop.stop_requested();
}

ThreadGroup::~ThreadGroup() {
    std::vector<Job> jobs;
    {
        std::scoped_lock hold(m_lock);
        jobs.swap(m_jobs);
    }
    // All are asked first, so they wind down side by side; each is joined as `jobs` goes.
    for (auto& job : jobs)
        job.thread.request_stop();
}

void ThreadGroup::keep(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended) {
    {
        std::scoped_lock hold(m_lock);
        m_jobs.push_back({std::move(thread), std::move(ended)});
    }
    reap();
}

std::size_t ThreadGroup::reap() {
    // Declared before the lock, so the ended threads are joined after it is released; they have
    // returned from their bodies, which makes that quick.
    std::vector<Job> done;
    std::scoped_lock hold(m_lock);
    auto ended =
        std::partition(m_jobs.begin(), m_jobs.end(), [](const Job& job) { return !job.ended->load(); });
    std::move(ended, m_jobs.end(), std::back_inserter(done));
    m_jobs.erase(ended, m_jobs.end());
    return m_jobs.size();
}

void ThreadGroup::request_stop() {
    std::scoped_lock hold(m_lock);
    for (auto& job : m_jobs)
        job.thread.request_stop();
}

void park_thread(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended) {
    parking().keep(std::move(thread), std::move(ended));
}

std::size_t reap_parked_threads() {
    return parking().reap();
}

void stop_parked_threads() {
    parking().request_stop();
}

} // namespace vexlo
