#pragma once
// The page command snip_action: what the user does with one open snip in the editor or on the
// card (copy it, its file or its text, pin, show, edit, close, save a copy, delete), or with no
// snip at all (the overlays copy a colour code). An unknown action, or an id no open snip has
// for the actions that need one, does nothing and answers null.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// Runs `action` on the open snip `id` (none for the actions that need no snip), with `text`
// for the actions that take one. Task-pool thread: clipboard work and the Save-as chooser are
// handed to the main thread and waited for. Never called with the state lock held.
[[nodiscard]] Result<void> snip_action_cmd(App& app, const std::optional<std::string>& id,
                                           std::string_view action, const std::optional<std::string>& text);

} // namespace vexlo::app
