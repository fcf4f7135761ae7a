/*
 * Starts a program through posix_spawnp and keeps its pid as the only state. A positive pid means
 * there is still a child to reap; -1 means it was reaped or moved away, which is how the
 * destructor knows whether to stop it.
 */
#include "platform/process/child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "base/log.hpp"

extern char** environ;

namespace vexlo::platform::process {

std::optional<Child> Child::spawn(const std::vector<std::string>& args, std::string_view what) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // The list must end in a null pointer; the others borrow from `args`, which outlives the call.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                         0);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno isn't consulted.
    if (err != 0) {
        log_line(what, "couldn't start {}: {}", args[0], std::strerror(err));
        return std::nullopt;
    }
    return Child(pid);
}

// The source is left with -1, so only one object kills and reaps the program.
Child::Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

Child::~Child() {
    if (m_pid > 0)
        stop();
}

std::optional<int> Child::poll() {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0)
        return std::nullopt;
    // Once reaped, the pid may be given to an unrelated process, so it is forgotten.
    m_pid = -1;
    if (done < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void Child::stop() {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // A signal can interrupt the wait before the child is reaped; only then is it repeated.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

} // namespace vexlo::platform::process
