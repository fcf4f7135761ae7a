#pragma once
// The user actions: the ones pages send through the command "command" {name, arg}, and the
// ones the tray menu's items run. One table (actions.cpp) holds what each does.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/state.hpp"

namespace vexlo::app {

// Runs the action `name` with its optional argument. An unknown name does nothing. Main thread.
void run_action(App& app, std::string_view name, const std::optional<nlohmann::json>& arg);

} // namespace vexlo::app
