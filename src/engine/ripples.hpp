#pragma once
// Click marks in a recording: clicks taken from the watcher's queue become click sounds in the
// mixer and ripples in the session, and the ripples and the cursor highlight are painted over a
// copy of the clean picture in a ring slot before it is encoded.
//
// Everything here runs under the session lock.
#include <cstdint>

#include "engine/clock.hpp"
#include "engine/session.hpp"

namespace vexlo::engine {

// Takes every waiting click. While the session runs and a click has a media time, it queues the
// click sound (unless that moment is already mixed) and a ripple, as their live flags say;
// other clicks are dropped.
void drain_clicks(SessionState& state);

// Makes `slot` the latest picture: the clean picture with the ripples and, when its flag is on,
// the cursor highlight painted over it at `now`. When the picture was just captured into `slot`,
// pass `captured`: the slot itself is the clean picture then.
void draw_ripples(SessionState& state, std::uint8_t slot, Instant now, bool captured);

// Whether the pump should paint a fresh picture at `now`: ripples are on screen or were at the
// last painting (one more clears them), and the last picture was written a frame ago or longer.
bool ripples_need_redraw(const SessionState& state, Instant now);

} // namespace vexlo::engine
