#pragma once
// Writing files that must never be seen half written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

enum class Replace { No, Yes };

// Moves a file. With Replace::No an existing target is never replaced (the error is EEXIST).
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            Replace replace);

// Keeps the name `path` for a file written later without showing anything at it: part_path(path)
// is created empty (O_EXCL, as FileAccess::Shared) when nothing is at `path`. False when either
// name is taken; the error is one sentence with the system's reason.
[[nodiscard]] Result<bool> reserve_part(const std::filesystem::path& path);

// Writes `bytes` into the part reserve_part made for `path`, flushes it and moves it to `path`,
// so the file appears there whole or not at all. False when something came to `path` meanwhile,
// which is never replaced. The part is removed unless it was moved.
[[nodiscard]] Result<bool> place_reserved(const std::filesystem::path& path, std::string_view bytes);

// Whether a link at the file's own name is followed. Files the program names itself in its
// own folders (the snip store, snips, recordings, transcripts) are never links, so a link
// there was planted; a file the user may keep elsewhere (settings.json) may be one.
enum class Links { Refuse, Follow };

// A regular file opened by open_regular; closed with the object.
class RegularFile {
  public:
    RegularFile(int fd, std::uint64_t bytes, std::uint64_t device, std::uint64_t inode)
        : m_fd(fd), m_bytes(bytes), m_device(device), m_inode(inode) {}
    RegularFile(RegularFile&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_bytes(other.m_bytes), m_device(other.m_device),
          m_inode(other.m_inode) {}
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();
    int fd() const { return m_fd; }
    std::uint64_t bytes() const { return m_bytes; } // its size when it was opened
    // Which file it is, to tell it from another put at the same name later.
    std::uint64_t device() const { return m_device; }
    std::uint64_t inode() const { return m_inode; }
    // Reads exactly `size` bytes at `offset`; false when the file is shorter or can't be read.
    bool read_at(std::uint64_t offset, void* to, std::size_t size) const;
    // Hands the descriptor over; the caller closes it.
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
    std::uint64_t m_bytes;
    std::uint64_t m_device;
    std::uint64_t m_inode;
};

// How open_regular opens a file. Append adds at the end whatever else writes there, and
// creates a missing file, this user's only.
enum class OpenFor { Read, ReadWrite, Append };

// Why open_regular gave no file: nothing at the name; something there that isn't a regular
// file (a link not followed, a FIFO, a folder, a device); or the system refused, in its words.
struct NotOpened {
    enum class Why { Missing, NotRegular, Refused } why;
    std::string reason;
};

// Opens a file that something else may have put in place, the one way the program does it:
// without blocking (a FIFO or a device in its place fails at once instead of hanging the
// thread), without following a link at its name unless `links` allows it, and kept only when
// fstat says it is a regular file.
[[nodiscard]] std::expected<RegularFile, NotOpened> open_regular(const std::filesystem::path& path,
                                                                 OpenFor mode, Links links = Links::Refuse);

// Opens a file of one of the user's folders for reading as open_regular does, checked to be of
// at most `max_bytes`. Nothing when the file is missing; the error is one sentence with the
// reason.
[[nodiscard]] Result<std::optional<RegularFile>> open_regular_file(const std::filesystem::path& path,
                                                                   std::uint64_t max_bytes, Links links);

// Reads a whole file opened as open_regular_file does. The size is checked again while
// reading, as the file may grow after it was opened.
[[nodiscard]] Result<std::optional<std::string>>
read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, Links links = Links::Follow);

} // namespace vexlo
