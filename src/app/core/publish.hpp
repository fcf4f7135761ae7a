#pragma once
// publish: the one refresh after any change of AppState. It takes a snapshot of the state and
// hands it to the main thread, which brings the tray, the pages and the helper windows in
// line with it; publish itself registers nothing and never waits. Call it only after
// releasing the state lock; it takes the lock itself, briefly. Any thread; overlapping calls
// are fine: each takes a numbered snapshot under the lock, and the main thread applies a
// snapshot only when it is newer than the last one it applied, so a page never goes back to
// an older view.
#include <string_view>

#include "app/core/app_types.hpp"

namespace vexlo::app {

void publish(App& app);

// The transcription worker's progress: stored always, published only when the stage changes
// or the whole percent does.
void set_progress(App& app, std::string_view stage, float progress);

} // namespace vexlo::app
