#pragma once

namespace vexlo::shell {

// The program's entry: opens the log, builds the application with its plugins, setup hook
// and command handler, and runs the main loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

} // namespace vexlo::shell
