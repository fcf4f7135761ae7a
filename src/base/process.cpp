#include "base/process.hpp"

#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexlo {

std::int64_t this_process_id() {
    return static_cast<std::int64_t>(getpid());
}

bool process_running(std::int64_t pid) {
    if (pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void lower_this_thread_priority() {
    // On Linux the nice value is per thread when given the thread's own id.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

void release_free_memory() {
    (void)malloc_trim(0);
}

} // namespace vexlo
