#include "base/thread.hpp"

#include <cstring>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace vexlo {

namespace {

struct Parked {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

struct Parking {
    std::mutex lock; // guards threads
    std::vector<Parked> threads;
};

// Never destroyed: a thread still stuck at exit must not be joined, which would hang the exit.
Parking& parking() {
    static auto* p = new Parking;
    return *p;
}

} // namespace

void name_this_thread(const char* name) {
    char shown[16] = {};
    std::strncpy(shown, name, sizeof shown - 1);
    pthread_setname_np(pthread_self(), shown);
}

void park_thread(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended) {
    auto& p = parking();
    std::scoped_lock hold(p.lock);
    p.threads.push_back({std::move(thread), std::move(ended)});
}

std::size_t reap_parked_threads() {
    std::vector<Parked> done;
    std::size_t running = 0;
    {
        auto& p = parking();
        std::scoped_lock hold(p.lock);
        for (auto it = p.threads.begin(); it != p.threads.end();) {
            if (it->ended->load()) {
                done.push_back(std::move(*it));
                it = p.threads.erase(it);
            } else {
                ++it;
            }
        }
        running = p.threads.size();
    }
    // They have returned from their bodies: joining (when `done` goes) is quick.
    return running;
}

} // namespace vexlo
