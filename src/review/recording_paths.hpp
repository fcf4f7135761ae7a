#pragma once
// Recordings named by their full path: checking a path a page sent, renaming a recording with
// its transcript files, and naming derived copies ("Talk (trimmed).mp4"). The application's
// folders are passed in; nothing here takes a lock. Any thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.hpp"
#include "base/result.hpp"

namespace vexlo::review {

inline constexpr std::string_view kRecordingGone = "That recording isn't there any more.";
inline constexpr std::string_view kNameRefused =
    "A name can't be empty, end in a dot, or use \\ / : * ? \" < > |";
inline constexpr std::string_view kNameTooLong = "That name is too long.";
inline constexpr std::string_view kNameInvisible = "A name can't hold invisible formatting characters.";
inline constexpr std::string_view kNameTaken = "There's already a recording with that name.";
inline constexpr std::string_view kRenameFailed = "Couldn't rename it. Is it open in another app?";
inline constexpr std::string_view kDeleteFailed = "Couldn't delete it. Is it open in another app?";

// The extension is "mp4" in any ASCII letter case.
bool is_mp4(const std::filesystem::path& path);

// Any of \ / : * ? " < > |.
bool has_forbidden_name_char(std::string_view name);

// The entry's details can be read (following a symbolic link).
bool path_exists(const std::filesystem::path& path);

// The transcript files that follow a recording, in the order they are moved: ".srt", ".txt".
inline constexpr std::string_view kCompanionExtensions[] = {"srt", "txt"};

// Accepts `path` (a path key, see path_key) when it is an existing regular file (not a link) with an mp4
// extension whose folder is `recordings` or `clips`, compared component by component; else kRecordingGone.
[[nodiscard]] Result<std::filesystem::path> check_recording_path(std::string_view path,
                                                                 const std::filesystem::path& recordings,
                                                                 const std::filesystem::path& clips);

// The same check for any listed kind of file: `key` names an existing regular file (not a link)
// that `accepts` and whose folder is one of `folders`; else the sentence `gone`.
[[nodiscard]] Result<std::filesystem::path> check_listed_path(std::string_view key,
                                                              std::span<const std::filesystem::path> folders,
                                                              bool (*accepts)(const std::filesystem::path&),
                                                              std::string_view gone);

// The name a rename asks for, cleaned: white space trimmed, one trailing ".mp4" dropped. Refused
// (kNameRefused) when empty, ending in a dot, or holding a forbidden or control character;
// kNameInvisible with an invisible format character (has_format_char); kNameTooLong when the
// file name with ".mp4" passes the 255 bytes a Linux file system allows.
[[nodiscard]] Result<std::string> clean_recording_name(std::string_view name);

// Renames the recording at `path` (already checked) to "<name>.mp4" in `recordings`; its
// transcript files follow, their failures ignored. Answers the new path or one of the rename
// texts. Another file of that name is never replaced: "the same name" means the same file, so
// a case-only rename works and two files differing in case stay two files.
[[nodiscard]] Result<std::filesystem::path> rename_recording_file(const std::filesystem::path& path,
                                                                  std::string_view name,
                                                                  const std::filesystem::path& recordings);

// A free name beside `source` for a copy labelled `label`: "<stem> (<label>).mp4", then
// "<stem> (<label> 2).mp4", ... The name is reserved by creating the empty file, so two copies
// made at once never share it; the caller fills it or removes it. A stem too long for the folder's
// name limit is shortened (never inside a UTF-8 character) so the name, and the ".part" file the
// copy is written as, fit.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code>
derived_copy_path(const std::filesystem::path& source, std::string_view label);

// The path as a page hands it back to name the file: the path itself when it is valid UTF-8,
// else a "file://" address with every byte outside [A-Za-z0-9-._~/] percent-encoded, so a name
// that isn't UTF-8 still reaches its own bytes. A valid path text that starts with "file:" is
// encoded too, so every key reads back as exactly one path.
std::string path_key(const std::filesystem::path& path);

// The path a key names; none for a "file:" key that isn't one path_key writes.
std::optional<std::filesystem::path> path_from_key(std::string_view key);

// The file name without its extension, as text for a page.
std::string stem_text(const std::filesystem::path& path);

} // namespace vexlo::review
