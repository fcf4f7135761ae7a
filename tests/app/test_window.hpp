#pragma once
// What the tests of the program itself share: running a shell command, waiting for a check to
// pass, and a window of tests/engine/test_window.cpp in one colour (the test target defines
// VEXLO_TEST_WINDOW as that program's path).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/webkit/host_process.hpp"

inline int sh(const std::string& command) {
    return std::system(command.c_str());
}

// Checks every 100 ms until `check` passes or `limit` has gone by; answers the last check.
inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

// Shown once its id is printed.
struct TestWindow {
    Host process;
    TestWindow(const std::string& title, const std::string& geometry, const std::string& colour,
               const std::filesystem::path& data) {
        process.start({VEXLO_TEST_WINDOW, "--title", title, "--geometry", geometry, "--color", colour}, data);
        char c = 0;
        pollfd p{process.out, POLLIN, 0};
        while (::poll(&p, 1, 10'000) > 0 && ::read(process.out, &c, 1) == 1 && c != '\n') {
        }
    }
};
