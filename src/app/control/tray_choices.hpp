#pragma once
// What the tray's menu entries run: each entry is a row of the action table. The tray is
// handed on_tray_menu as its choice handler when it is built.
#include <string_view>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Runs the action (actions.cpp) of the menu entry `id`; an unknown id changes nothing. Main
// thread, without the state lock.
void on_tray_menu(App& app, std::string_view id);

} // namespace vexlo::app
