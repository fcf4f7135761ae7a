#pragma once
// Internal: the layer's own page operations (/__fw/<op>), checked against the capability
// by the calling window's label. Main thread.
#include <string>

#include "platform/desktop/command.hpp"

namespace vexlo::platform::desktop::detail {

struct WindowEntry;

void run_page_op(const std::string& op, CommandCall& call);

// Keeps the window's first-button presses, releases and the path between in its entry, for
// dragging the window and for pages that follow the pointer's path.
void watch_buttons(WindowEntry& window);

} // namespace vexlo::platform::desktop::detail
