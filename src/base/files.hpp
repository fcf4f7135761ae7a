#pragma once
// Writing files that must never be seen half written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexlo {

// Writes all of `bytes` to `fd`, retrying after interruptions. False on any other failure.
bool write_all(int fd, std::string_view bytes);

// The sibling a file is written to before it is renamed into place: its extension replaced
// by "part" ("settings.json" → "settings.part").
std::filesystem::path part_path(const std::filesystem::path& path);

// Who may read a file written. The program's own files (the data folder, settings) are
// Private: this user's only. What the user keeps in an output folder (snips, copies,
// transcripts) is Shared: a new file follows the umask, as any program's would, and a file
// written over keeps the mode it had.
enum class FileAccess { Private, Shared };

// Writes `bytes` to part_path(path), flushes it to disk and renames it over `path`, so a
// crash leaves either the old file or the new one. A link at either name is replaced, not
// written through. The error is one sentence with the system's reason.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             FileAccess access = FileAccess::Private);

// Reads a whole file that must be a regular file of at most `max_bytes`. Opened without
// blocking and checked with fstat before any read, so a FIFO, a device or a link to one
// fails at once instead of hanging or reading without end. Nothing when the file is
// missing; the error is one sentence with the reason.
[[nodiscard]] Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                                   std::size_t max_bytes);

} // namespace vexlo
