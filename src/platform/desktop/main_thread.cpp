/*
 * Remembers one thread's id and queues functions on GLib's default context. Until adopt runs,
 * is_current is false on every thread.
 */
#include "platform/desktop/main_thread.hpp"

#include <glib.h>
#include <memory>
#include <thread>

namespace vexlo::platform::desktop {

namespace {
std::thread::id g_main_id;
}

void MainThread::adopt() {
    g_main_id = std::this_thread::get_id();
}

bool MainThread::is_current() {
    return std::this_thread::get_id() == g_main_id;
}

void MainThread::post(std::move_only_function<void()> fn) {
    auto* boxed = new std::move_only_function<void()>(std::move(fn));
    // GLib carries only a pointer, hence the box; its destroy notify frees it even if the source
    // is removed without running.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::move_only_function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
}

void MainThread::run_pending() {
    // FALSE keeps an iteration from blocking; the loop ends once one dispatches nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace vexlo::platform::desktop
