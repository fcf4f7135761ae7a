#pragma once
// How the recording engine's long-lived threads reach the application state.
#include <memory>
#include <thread>

#include "app/state.hpp"

namespace vexlo::app {

// Starts the encoder watchdog (a pass every 2 s) on a thread that lives as long as the program.
void start_encoder_watchdog(App& app);

} // namespace vexlo::app
