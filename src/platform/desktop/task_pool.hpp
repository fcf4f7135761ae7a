#pragma once
// The small pool of worker threads ("task-pool") on which asynchronous page commands run.
#include <functional>

namespace vexlo::platform::desktop {

// Queues `task` on the shared pool; returns at once. Any thread. The pool starts on first use
// with one worker per core (at least four) and lives until the process ends.
void spawn_task(std::move_only_function<void()> task);

} // namespace vexlo::platform::desktop
