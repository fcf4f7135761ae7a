#pragma once
// The page command captions_save and the action burnCancel: a captioned copy of a part of a
// recording, made for the review window, with its progress sent there as "burn-progress".
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/core/app_types.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// Saves "<name> (captioned).mp4" beside the recording at `path` (a page's path key) with the
// transcript drawn into the range start..end (seconds). Answers {path, name} of the copy or a
// sentence ("cancelled" after burnCancel). Blocks for the whole burn: call it on a task.
[[nodiscard]] Result<nlohmann::json> captions_save_cmd(App& app, std::string_view path, double start,
                                                       double end);

// Stops every burn in progress, and any whose command has begun but whose thread hasn't yet.
// Any thread.
void cancel_burns();

} // namespace vexlo::app
