#pragma once
// The review window ("trim"): one recording at a time, played through the local-file endpoint,
// with its transcript, trimming and captions (the page is ui/trim/trim.html).
//
//     open_trim(app, path);                    // the saved pill's "Trim", Recent's "trim"
//
// The page asks trim_info_cmd which recording it shows when it loads and on every "trim-file".
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Shows `path` (already checked as a recording) in the review window: allows that one file on
// the local-file endpoint, remembers it, and either points the open window at it (event
// "trim-file", brought to the front) or opens the window on a thread of its own. Main thread,
// without the state lock.
void open_trim(App& app, const std::filesystem::path& path);

// The recording under review: {path, name, seconds, transcript}, or null when none was chosen.
// Reads the file; any thread, without the state lock.
nlohmann::ordered_json trim_info_cmd(App& app);

// The reviewed recording was renamed (`to`) or deleted (none): the window follows it. Main
// thread, without the state lock.
void trim_file_moved(App& app, const std::filesystem::path& from,
                     const std::optional<std::filesystem::path>& to);

} // namespace vexlo::app
