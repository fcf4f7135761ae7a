#pragma once
// Saved snips: the picture files of the snips folder, as the bar's Recent menu lists them and
// acts on them. Both commands work on the files alone and find an open snip only by its id,
// the file name without its extension.
//
//     auto list = list_snips_cmd(app);                          // on a task: reads files
//     auto done = recent_snip_cmd(app, "open", item["path"]);   // on a task
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_types.hpp"
#include "base/result.hpp"
#include "review/library.hpp"

namespace vexlo::app {

inline constexpr std::string_view kSnipGone = "That snip isn't there any more.";

// A snip file's extension: "png", "jpg" or "jpeg" in any letter case.
bool is_snip_file(const std::filesystem::path& path);

// The newest (at most 12) snip files directly in `folder` as library entries, newest first,
// each with a thumbnail of at most 144 × 144 made from the file itself. A file that can't be
// read as a picture (a damaged or huge one) is listed without one, with a log line. Any thread.
std::vector<review::RecentItem> list_saved_snips(const std::filesystem::path& folder);

// The scale a saved snip is pinned at: its store entry's, else 1.0. Any thread.
double saved_snip_scale(std::string_view id);

// Command bodies; each takes the state lock only briefly. Run them on a task: they read files
// and hand clipboard and window work to the main thread.
nlohmann::ordered_json list_snips_cmd(App& app);
// "open", "copy", "pin", "show" or "delete" on the snip file `path` (a path key of the list);
// any other action does nothing. Answers the user's sentence on failure.
[[nodiscard]] Result<void> recent_snip_cmd(App& app, std::string_view action, std::string_view path);

} // namespace vexlo::app
