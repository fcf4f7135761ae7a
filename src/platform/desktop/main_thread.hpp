#pragma once
// The GTK main thread. GTK, WebKitGTK, the tray and the clipboard are used there only.
//
//     MainThread::post([] { windows::show("bar"); });          // any thread, never waits
//     int n = MainThread::call([] { return monitors().size(); }); // waits for the answer
//
// call() must never be used while holding the state lock, a session lock, or from code the
// main thread may itself be waiting on. On the main thread it runs the function inline.
#include <functional>
#include <future>
#include <type_traits>

namespace vexlo::platform::desktop {

class MainThread {
  public:
    // Records the calling thread as the main thread. Called once by Application::build.
    static void adopt();
    static bool is_current();

    // Queues `fn` on the main loop; returns at once. Any thread.
    static void post(std::move_only_function<void()> fn);

    // Runs what the main loop has ready, without waiting: for the end of the program, while it
    // waits on the main thread for threads that may be waiting on it. Main thread.
    static void run_pending();

    // Runs `fn` on the main thread and returns its result. Any thread; see the rule above.
    template <typename F> static auto call(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (is_current())
            return fn();
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }
};

} // namespace vexlo::platform::desktop
