#pragma once
// The configuration compiled into the program: identity, page policy, capability, updater.
#include <string_view>

#include "base/result.hpp"
#include "platform/desktop/application.hpp"

namespace vexlo::shell {

inline constexpr std::string_view kProductName = "Vexlo Screen Recorder";
inline constexpr std::string_view kCompanyName = "Vexlo";
inline constexpr std::string_view kVersion = "0.2.11";
inline constexpr std::string_view kIdentifier = "app.vexlo.screenrecorder";

// The application context: configuration, page table with its hashes, capability.
// Built once at start on a thread with an 8 MiB stack.
[[nodiscard]] Result<platform::desktop::AppContext> build_context();

platform::desktop::UpdaterConfig updater_config();

} // namespace vexlo::shell
