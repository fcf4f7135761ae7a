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

// Hands the memory that the allocator holds free back to the system. A take frees hundreds of
// megabytes of frames at once, from several threads' arenas, and a big snip document is read
// into many small blocks that stay among those still in use; without this they stay with the
// process (and grow with every take that lands in another arena). Takes a while on such a heap,
// and other threads' allocations wait for it meanwhile: call it where nothing waits on the
// thread, never on the main one.
void release_free_memory();

} // namespace vexlo
