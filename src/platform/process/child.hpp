#pragma once
// Another program, started with an argument vector and nothing on its standard streams, that
// the caller polls until it ends. A Child that is dropped while its program still runs kills
// and reaps it, so no program outlives the work that started it.
//
//     auto child = Child::spawn({"curl", "--fail", url});   // none: it couldn't start (logged)
//     while (!child->poll()) ...                             // its exit code once it has ended
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vexlo::platform::process {

class Child {
  public:
    // Looks the program up in PATH. `what` names the caller in the log line of a failed start.
    static std::optional<Child> spawn(const std::vector<std::string>& args, std::string_view what);

    Child(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child& operator=(Child&&) = delete;
    ~Child();

    // The exit code once the program has ended (a signal counts as a failure), else none.
    std::optional<int> poll();
    // Kills the program and waits for it.
    void stop();

  private:
    explicit Child(pid_t pid) : m_pid(pid) {}
    pid_t m_pid;
};

} // namespace vexlo::platform::process
