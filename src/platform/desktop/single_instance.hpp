#pragma once
// One running instance per user: the first launch holds a flock on <runtime>/<id>.lock and
// listens on the Unix socket <runtime>/<id>.sock; a later launch sends its arguments and
// working folder there, waits for the holder's acknowledgement and then exits 0.
// Connections from another user are refused (SO_PEERCRED).
// The holder reads each message as it arrives, so a peer that connects and stays silent never
// holds up its main loop; such a peer is dropped after a short deadline.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::desktop {

using HandOver = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
  public:
    enum class Role { Primary, Secondary };

    // Primary: holds the guard; `on_hand_over` runs on the GLib main loop (default context)
    // for each later launch. Secondary: has handed `args` and `cwd` to the primary, which
    // acknowledged them; the caller then exits 0. Main thread, before the main loop runs.
    [[nodiscard]] static Result<Role> acquire(const std::filesystem::path& runtime_dir,
                                              const std::string& identifier,
                                              const std::vector<std::string>& args, const std::string& cwd,
                                              HandOver on_hand_over);
};

} // namespace vexlo::platform::desktop
