#pragma once
// The user's folders as the current settings give them, and a recording's path checked
// against them: for the recordings, clips and snips commands of every window.
#include <filesystem>
#include <string_view>

#include "app/core/app_types.hpp"
#include "app/core/settings.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// The folder `dir` gives for the current settings, e.g. folder_of(app, recordings_dir). Takes
// the state lock.
std::filesystem::path folder_of(App& app, std::filesystem::path (*dir)(const Settings&));

// `path` when it names an existing MP4 file in the recordings or clips folder, else "That
// recording isn't there any more.". Takes the state lock.
[[nodiscard]] Result<std::filesystem::path> check_recording_path(App& app, std::string_view path);

} // namespace vexlo::app
