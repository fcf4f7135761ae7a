#pragma once
// Every thread of the program starts through start_thread: a std::jthread whose name shows in
// `top -H`, ps and debuggers, and whose owner stops and joins it. Nothing is detached.
//
//     m_worker = start_thread("transcribe", [this](std::stop_token stop) { run(stop); });
//
// A thread that may hang inside a driver or library call (an encoder probe, a pump whose
// encoder is stuck) can't be joined on the spot. Its owner hands it to park_thread, which
// joins it once the thread says it has returned; reap_parked_threads does that, and the
// encoder watchdog calls it on every pass.
//
// The long-lived threads and their owners (the list is kept here):
//   main                 GTK, WebKitGTK, the tray and the clipboard (platform/desktop)
//   task-pool (4+)       async page commands (platform/desktop/task_pool)
//   (this list is completed as threads move to start_thread)
#include <atomic>
#include <concepts>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace vexlo {

// Names the calling thread; names longer than 15 characters are cut there. Any thread.
void name_this_thread(const char* name);

// Starts `body` on a new named thread. `body` takes a std::stop_token, or nothing.
template <typename Body>
[[nodiscard]] std::jthread start_thread(const char* name, Body&& body) {
    return std::jthread([name, body = std::forward<Body>(body)](std::stop_token stop) mutable {
        name_this_thread(name);
        if constexpr (std::is_invocable_v<Body&, std::stop_token>)
            body(std::move(stop));
        else
            body();
    });
}

// Keeps a thread that may not return soon until `ended` (set by the thread's last statement)
// says it has; it is then joined by reap_parked_threads. A thread still running at exit is
// left alone. Any thread.
void park_thread(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended);

// Joins the parked threads that have ended; returns how many are still running. Any thread.
std::size_t reap_parked_threads();

} // namespace vexlo
