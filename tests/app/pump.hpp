#pragma once
// Display tests drive the main loop by hand while they wait for what it delivers.
#include <chrono>
#include <glib.h>
#include <thread>

// Runs the main loop until `done` holds or `limit` has passed; answers `done()`. The default
// limit, a minute, only a hang takes: a busy machine may take seconds to show a window.
template <typename F> bool pump_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}
