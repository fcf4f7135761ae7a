#pragma once
// The clips ring as the program runs it: started when the setting `clips` is on and nothing is
// recorded, stopped and started again when its settings change or a recording ends, and
// restarted once after an error. Saving a clip hands the request to the running ring and shows
// the outcome in the bar and the tray.
//
// Each ring gets a number (AppState::clips_take); a thread acts only for its own ring, so a late
// event of an old ring never stops the new one nor uses up its retry. Main thread or any thread
// without the state lock.
#include <optional>
#include <string_view>

#include "app/core/app_types.hpp"
#include "engine/sources.hpp"

namespace vexlo::app {

// Starts the ring on a thread of its own when `clips` is on, no ring runs and nothing is being
// recorded; otherwise does nothing. Returns at once.
void start_clips(App& app);

// Takes the ring out of the state and discards it (its segments are deleted) on a thread of
// its own. No publish.
void stop_clips(App& app);

// Stops the ring and starts a new one with the settings as they are now. A ring still opening
// is dropped when it comes, so a change made while it opens is never lost. No publish.
void restart_clips(App& app);

// Saves the last `clipSeconds` seconds as "Clip <stamp>.mp4" in the clips folder (action
// "saveClip", the tray's "Save clip" and the clip shortcut). Main thread.
void save_clip(App& app);

// The target of a `clipScreen` id when it can be captured now; an area id must lie on its monitor.
std::optional<engine::CaptureTarget> resolve_clips_source(std::string_view id);

inline constexpr const char* kNoHardwareEncoder =
    "Clips need a graphics-card video encoder, and none works on this computer.";
inline constexpr const char* kNoClipsScreen = "Couldn't find a screen to keep clips of.";

} // namespace vexlo::app
