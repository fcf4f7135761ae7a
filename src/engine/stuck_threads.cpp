#include "engine/stuck_threads.hpp"

#include <mutex>
#include <pthread.h>
#include <vector>

namespace vexlo::engine {

namespace {

struct Kept {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

struct Keeper {
    std::mutex lock;
    std::vector<Kept> threads;
};

// Never destroyed: a thread still stuck at exit must not be joined (nor terminate the program).
Keeper& keeper() {
    static auto* k = new Keeper;
    return *k;
}

} // namespace

void keep_until_ended(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    auto& k = keeper();
    std::scoped_lock hold(k.lock);
    k.threads.push_back({std::move(thread), std::move(ended)});
}

std::size_t reap_ended_threads() {
    std::vector<Kept> done;
    std::size_t running = 0;
    {
        auto& k = keeper();
        std::scoped_lock hold(k.lock);
        for (auto it = k.threads.begin(); it != k.threads.end();) {
            if (it->ended->load()) {
                done.push_back(std::move(*it));
                it = k.threads.erase(it);
            } else {
                ++it;
            }
        }
        running = k.threads.size();
    }
    for (auto& kept : done)
        if (kept.thread.joinable())
            kept.thread.join(); // it has returned from its body; this is quick
    return running;
}

void name_this_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

} // namespace vexlo::engine
