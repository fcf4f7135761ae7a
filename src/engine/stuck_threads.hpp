#pragma once
// Threads that may be stuck inside a driver call (a probe or a pump whose encoder hangs) can't be
// joined on the spot. They are kept here and joined once they say they have ended; the watchdog
// looks every pass. Any thread; one small lock.
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace vexlo::engine {

// `ended` is set by the thread's last statement.
void keep_until_ended(std::thread thread, std::shared_ptr<std::atomic<bool>> ended);

// Joins the kept threads that have ended; returns how many are still running.
std::size_t reap_ended_threads();

// Names the calling thread (as shown by ps and debuggers); at most 15 characters.
void name_this_thread(const char* name);

} // namespace vexlo::engine
