#pragma once
// This process and others, by process id. Any thread.
#include <cstdint>

namespace vexlo {

std::int64_t this_process_id();

// Whether a process with that id exists now (it may belong to another user).
bool process_running(std::int64_t pid);

// Lowers the calling thread's scheduling priority, for long work nobody waits on. Failures
// are ignored.
void lower_this_thread_priority();

} // namespace vexlo
