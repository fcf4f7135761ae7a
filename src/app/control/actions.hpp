#pragma once
// The user actions: the ones pages send through the command "command" {name, arg}, and the
// ones the tray menu's items run. One table (actions.cpp) holds what each does.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/app_types.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// How an action went: what it answers (null for nearly all; "micVolume" gives the volume now
// in effect), or a sentence for the user when it failed. Told once, on the main thread.
using ActionDone = std::move_only_function<void(Result<nlohmann::json>)>;

// Who asks for an action: a page (through the command "command"), or the program itself (the
// tray's items, tests). A page may run only the page actions: the tray's own are unknown to it.
enum class Sender { Page, Program };

// Runs the action `name` with its optional argument and tells `done` how it went, at once or,
// for one that waits on a program or a device (opening a file or a folder, a microphone's
// volume), when that has answered. An unknown name does nothing but a log line, written the
// first time that name comes in a run, and answers that it isn't an action. Main thread.
void run_action(App& app, std::string_view name, const std::optional<nlohmann::json>& arg,
                ActionDone done = {}, Sender sender = Sender::Program);

// Every page action's name, built or not, in table order: what a page may send. Any thread.
std::vector<std::string_view> action_names();

} // namespace vexlo::app
