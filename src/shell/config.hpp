#pragma once
// The configuration compiled into the program: page policy, capability, updater, and the
// identity of base/identity.hpp.
#include "base/result.hpp"
#include "platform/desktop/application.hpp"

namespace vexlo::shell {

// The application context: configuration, page table with its hashes, capability.
// Built once at start on a thread with an 8 MiB stack.
[[nodiscard]] Result<platform::desktop::AppContext> build_context();

platform::desktop::UpdaterConfig updater_config();

} // namespace vexlo::shell
