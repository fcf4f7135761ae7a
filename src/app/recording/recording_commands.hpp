#pragma once
// The page commands about recording files: list_recent, recent, transcript_save and trim_save,
// and the services they share (the path check, rename, delete, the saved entry kept in step).
// Each takes the state lock only briefly and never while a file is moved, written or copied.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "app/core/places.hpp"
#include "base/result.hpp"
#include "platform/desktop/file_actions.hpp"
#include "review/line.hpp"

namespace vexlo::app {

// The action "rename" of `recent`: `path` is checked already. Publishes when the saved entry moved.
[[nodiscard]] Result<void> rename_recording(App& app, const std::filesystem::path& path,
                                            std::string_view name);

// The action "delete": the file and then its transcript files to the Trash.
[[nodiscard]] Result<void> delete_recording(App& app, const std::filesystem::path& path);

// Keeps the bar's saved entry in step after its file moved to `new_path` or went away (none).
// Compares the path text byte for byte; publishes only when it matched. Takes the state lock.
void update_saved_after_move(App& app, const std::filesystem::path& old_path,
                             const std::optional<std::filesystem::path>& new_path);

// Command bodies. list_recent_cmd and trim_save_cmd block on file work: call them on a task.
nlohmann::ordered_json list_recent_cmd(App& app);
// Answers through `done` once, on the main thread: at once, or for "open" and "show" once the
// desktop's program has started or the sentence why it didn't. Main thread.
void recent_cmd(App& app, std::string_view action, std::string_view path, std::string_view name,
                platform::desktop::Opened done);
[[nodiscard]] Result<void> transcript_save_cmd(App& app, std::string_view path,
                                               std::span<const review::Line> lines);
[[nodiscard]] Result<nlohmann::json> trim_save_cmd(App& app, std::string_view path, double start, double end);

} // namespace vexlo::app
