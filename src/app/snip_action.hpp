#pragma once
// The page command snip_action: what the user does with one open snip, or with no snip at all
// (the overlays copy a colour code). Actions the program doesn't carry out yet answer null.
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// Runs `action` on the open snip `id` (none for the actions that need no snip), with `text`
// for the actions that take one. Any thread but the main thread's waiters: clipboard work is
// handed to the main thread and waited for. Never called with the state lock held.
[[nodiscard]] Result<void> snip_action_cmd(App& app, const std::optional<std::string>& id,
                                           std::string_view action, const std::optional<std::string>& text);

} // namespace vexlo::app
