#pragma once
// Waiting for what a thread does rather than for a stretch of time: a condition polled until it
// holds, and this process's own threads as /proc shows them (found by name, and how often each
// has gone to sleep: a thread that comes round its loop sleeps once a round).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace vexlo::test {

// Polls `done` until it holds or `limit` has passed, a limit that only a hang reaches.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(2)))
        if (done())
            return true;
    return done();
}

// The id of this process's thread named `name`, or 0.
inline pid_t thread_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// How often thread `thread` of this process has gone to sleep; -1 once it has ended.
inline long context_switches(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

} // namespace vexlo::test
