#pragma once
// The small pool of worker threads ("task-pool") on which asynchronous page commands run.
#include <cstddef>
#include <functional>

namespace vexlo::platform::desktop {

// Queues `task` on the shared pool; returns at once. Any thread. The pool starts on first use
// with one worker per core (at least four).
void spawn_task(std::move_only_function<void()> task);

// Ends the pool, for the end of the program: the tasks still queued are dropped, and each worker
// ends once its task in hand returns. Tasks queued from then on are dropped too, until
// open_task_pool(), after which a spawn_task starts a new pool. Any thread.
void stop_task_pool();
void open_task_pool();

// Joins the workers of ended pools that have returned, and frees a pool whose workers all have;
// returns how many are still running. Any thread.
std::size_t reap_task_pools();

} // namespace vexlo::platform::desktop
