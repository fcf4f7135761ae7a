#pragma once
// The encoder watchdog, which gives up a capture session whose encoder hangs, reaching the
// application state.

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Starts the watchdog (a pass every 2 s while a session runs; asleep until app.watchdog_bell
// rings otherwise) as app.encoder_watchdog, which stops and joins it when
// the App goes. Main thread, once, with no lock held.
void start_encoder_watchdog(App& app);

} // namespace vexlo::app
