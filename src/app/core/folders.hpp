#pragma once
// Where the user's files go and what they are called. Nothing is cached: each call reads
// VEXLO_OUTPUT_DIR, the settings and the user's folders afresh. None creates a folder except
// unique_file_name.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/settings.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// The user's Videos and Pictures folders: XDG user dirs, else $HOME/Videos, $HOME/Pictures.
std::filesystem::path user_videos_dir();
std::filesystem::path user_pictures_dir();

std::filesystem::path default_videos_dir(); // Videos/Vexlo

// Callers hold the state lock or pass a copy of the settings.
std::filesystem::path recordings_dir(const Settings& settings);
std::filesystem::path clips_dir(const Settings& settings);
std::filesystem::path snips_dir(const Settings& settings);

// "<prefix> YYYY-MM-DD hh-mm-ss" in local time.
std::string date_stamp(std::string_view prefix);

// A new file "<stamp>.<extension>" in `folder`, numbered " (2)", " (3)", ... while taken. The
// folder is created, and the name is reserved by creating the empty file with O_EXCL, so two
// saves in one second never share a name. The caller writes (or removes) the file.
std::filesystem::path unique_file_name(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view extension);
// The same, for callers that report a folder that can't be written: the error is one sentence
// with the system's reason.
[[nodiscard]] Result<std::filesystem::path>
reserve_file_name(const std::filesystem::path& folder, std::string_view prefix, std::string_view extension);

// The same name for a file that must appear whole or not at all: its part_path is reserved
// (base/files.hpp reserve_part) and nothing is put at the name itself, which the caller fills
// with place_reserved. A stem `taken` answers true for is passed over without touching the disk.
[[nodiscard]] Result<std::filesystem::path>
reserve_part_name(const std::filesystem::path& folder, std::string_view prefix, std::string_view extension,
                  const std::function<bool(const std::string&)>& taken = {});

// settings.json in the configuration folder named after the application identifier.
std::optional<std::filesystem::path> settings_path();

// Writes the whole record to settings.json (through settings.part and a rename). Failures
// are silent: the record stays in memory and the next save writes it. The program calls it
// through App::settings_file, with the state lock released and one write at a time.
void save_settings(const Settings& settings);

// settings.json is read only when it is a regular file of at most this size.
inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

// Loads settings.json: the defaults when it is missing, unreadable, too large, not a regular
// file or invalid. A file that is there but can't be used is logged and renamed to
// settings.json.bad (replacing an older one), so the next save can't destroy it.
Settings load_settings();

} // namespace vexlo::app
