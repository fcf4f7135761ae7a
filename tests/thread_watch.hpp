#pragma once
// Waiting for what a thread does rather than for a stretch of time: a condition polled until it
// holds, and this process's own threads as /proc shows them (found by name, and how often each
// has gone to sleep: a thread that comes round its loop sleeps once a round), and which of the
// program's threads still run.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Whether a thread of the global shortcuts' service still runs.
inline bool shortcut_threads_run() {
    return thread_named("shortcut-reader") != 0 || thread_named("shortcut-guard") != 0;
}

// How often thread `thread` of this process has gone to sleep; -1 once it has ended.
inline long context_switches(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// This process's threads that the program started and that end with their owner (the App, the
// task pool, the parked threads, the shortcuts), by the names base/thread.hpp lists: read from
// that list. The cue player's and the microphone volume's threads are left out, as statics own
// them.
inline std::vector<std::string> program_threads() {
    std::set<std::string> names;
    std::ifstream list(VEXLO_SOURCE_DIR "/src/base/thread.hpp");
    for (std::string line; std::getline(list, line);) {
        if (!line.starts_with("//   ") || line.size() < 6 || line[5] == ' ')
            continue;
        std::string entry = line.substr(5, line.find("  ", 5) - 5);
        for (std::size_t at = 0; at <= entry.size();) {
            const std::size_t comma = std::min(entry.find(", ", at), entry.size());
            std::string name = entry.substr(at, comma - at);
            name = name.substr(0, name.find(' ')).substr(0, 15);
            if (!name.empty() && name != "main" && name != "cue-player" && name != "mic-volume")
                names.insert(name);
            at = comma + 2;
        }
    }
    std::vector<std::string> running;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && names.contains(line))
            running.push_back(line);
    }
    return running;
}

} // namespace vexlo::test
