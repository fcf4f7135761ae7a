/*
 * Writes, moves and reads files through raw descriptors. Writers fill a sibling part file, flush
 * it and rename it over the final name, either at once in write_file_atomic or in two steps,
 * reserve_part and then place_reserved. Readers go through open_regular, which checks the opened
 * descriptor, and then limit the size. Failures are reported from errno, so its value is saved
 * before any cleanup call that could change it.
 */
#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo {

namespace fs = std::filesystem;

bool write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    // One write may take only part of the bytes, so the loop goes on from where it stopped. Empty
    // input succeeds without a call.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, or the loop could spin without progress.
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

fs::path part_path(const fs::path& path) {
    fs::path part = path;
    // Names that differ only in extension share one part: "a.png" and "a.jpg" both give "a.part".
    part.replace_extension("part");
    return part;
}

namespace {

// Writes all of `bytes`, flushes them to disk and closes `fd`. False on any failure, errno set.
bool write_whole(int fd, std::string_view bytes) {
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        // The close below may overwrite errno, and callers build their message from the write or
        // flush that failed.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // Some file systems report a failed write only at close, so its result counts.
    return ::close(fd) == 0;
}

} // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, FileAccess access) {
    const fs::path part = part_path(path);
    auto failed = [&](const char* what) {
        // Read before the unlink, which may set errno itself.
        int err = errno;
        ::unlink(part.c_str());
        return fail(fmt::format("Couldn't {} {}: {}", what, path.filename().string(), std::strerror(err)));
    };
    // A new file of our own: whatever was left at the name (a crash's leftover, or a link
    // someone planted) is removed, never written through.
    ::unlink(part.c_str());
    const bool shared = access == FileAccess::Shared;
    // The umask narrows 0666 but can't widen 0600. O_EXCL makes the open fail if something took
    // the name after the unlink.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, shared ? 0666 : 0600);
    if (fd < 0)
        return failed("write");
    struct stat old {};
    // An old file of mode 0640 gives a new one of 0640 whatever the umask, as fchmod ignores it.
    // lstat keeps a link at the name from lending its target's mode.
    if (shared && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 0777) != 0) {
        ::close(fd);
        return failed("write");
    }
    if (!write_whole(fd, bytes))
        return failed("write");
    // The part lies in the same folder, so this rename stays on one file system and swaps the name
    // in one step.
    if (::rename(part.c_str(), path.c_str()) != 0)
        return failed("replace");
    return {};
}

std::error_code rename_file(const fs::path& from, const fs::path& to, Replace replace) {
    const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
    if (replace == Replace::Yes)
        return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // These two errors mean the flag or the call isn't supported; any other, such as EEXIST, is
    // the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // A file system without RENAME_NOREPLACE: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST)
        return last_error();
    // Nor hard links (FAT): check first. The gap is small and only such file systems have it.
    struct stat info {};
    // lstat also finds a link whose target is gone, so that name counts as taken.
    if (::lstat(to.c_str(), &info) == 0)
        return std::make_error_code(std::errc::file_exists);
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

Result<bool> reserve_part(const fs::path& path) {
    const fs::path part = part_path(path);
    const auto failed = [&] {
        return fail(
            fmt::format("Couldn't make a file in {}: {}", path.parent_path().string(), std::strerror(errno)));
    };
    // The part is taken before `path` is looked at, so of two callers reserving the same name only
    // one gets past this open.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? Result<bool>(false) : failed();
    ::close(fd);
    struct stat info {};
    // Only ENOENT proves the name free; any other lstat failure gives false, as a taken name does.
    const bool free = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
    // On success the empty part stays behind and holds the name until place_reserved fills it.
    if (!free)
        ::unlink(part.c_str());
    return free;
}

Result<bool> place_reserved(const fs::path& path, std::string_view bytes) {
    const fs::path part = part_path(path);
    // The error comes in as an argument because rename_file returns its own as an error_code, and
    // because the unlink may change errno.
    auto failed = [&](const char* what, int err) {
        ::unlink(part.c_str());
        return fail(fmt::format("Couldn't {} {}: {}", what, path.filename().string(), std::strerror(err)));
    };
    // Our own empty file: written through only while it is still a regular file.
    const int fd = ::open(part.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Without O_CREAT, a part that has disappeared is an error here and isn't made anew.
    if (fd < 0)
        return failed("write", errno);
    if (!write_whole(fd, bytes))
        return failed("write", errno);
    if (auto ec = rename_file(part, path, Replace::No)) {
        if (ec == std::errc::file_exists) {
            ::unlink(part.c_str());
            return false;
        }
        return failed("write", ec.value());
    }
    return true;
}

RegularFile::~RegularFile() {
    // The descriptor is -1 after a move or release(), so it is closed once, by its last owner.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RegularFile::read_at(std::uint64_t offset, void* to, std::size_t size) const {
    auto* at = static_cast<char*>(to);
    while (size > 0) {
        // pread leaves the descriptor's own position alone, so these reads don't disturb a
        // sequential reader of the same descriptor.
        ssize_t n = ::pread(m_fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file: the range isn't all there, though `to` may already be
        // partly filled.
        if (n <= 0)
            return false;
        at += n, offset += static_cast<std::uint64_t>(n), size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<RegularFile, NotOpened> open_regular(const fs::path& path, OpenFor mode, Links links) {
    using Why = NotOpened::Why;
    const int nofollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    const int access = mode == OpenFor::Read        ? O_RDONLY
                       : mode == OpenFor::ReadWrite ? O_RDWR
                                                    : O_WRONLY | O_CREAT | O_APPEND;
    // The mode 0600 matters only for Append, the one access that can create the file.
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow, 0600);
    if (fd < 0) {
        const int err = errno;
        // A link at the name, a FIFO no one reads (opened to write), a folder (opened to write).
        const bool other = (err == ELOOP && nofollow) || err == ENXIO || err == EISDIR;
        return std::unexpected(NotOpened{err == ENOENT ? Why::Missing
                                         : other       ? Why::NotRegular
                                                       : Why::Refused,
                                         std::strerror(err)});
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the answer holds even if the name is given
    // to another file meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(NotOpened{Why::Refused, std::strerror(err)});
    }
    // Catches what opens without error, such as a folder opened for reading.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(NotOpened{Why::NotRegular, "it isn't a regular file"});
    }
    return RegularFile(fd, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino));
}

Result<std::optional<RegularFile>> open_regular_file(const fs::path& path, std::uint64_t max_bytes,
                                                     Links links) {
    const std::string name = path.filename().string();
    auto file = open_regular(path, OpenFor::Read, links);
    if (!file) {
        // A missing file is a success holding an empty optional, so callers can tell it from a
        // failure.
        if (file.error().why == NotOpened::Why::Missing)
            return std::optional<RegularFile>();
        if (file.error().why == NotOpened::Why::NotRegular)
            return fail(fmt::format("{} isn't a regular file.", name));
        return fail(fmt::format("Couldn't read {}: {}", name, file.error().reason));
    }
    if (file->bytes() > max_bytes)
        return fail(fmt::format("{} is larger than {} bytes.", name, max_bytes));
    return std::optional<RegularFile>(std::move(*file));
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::size_t max_bytes,
                                                     Links links) {
    auto file = open_regular_file(path, max_bytes, links);
    if (!file)
        return fail(file.error());
    if (!*file)
        return std::optional<std::string>();
    const std::string name = path.filename().string();
    // The spare byte lets an unchanged file end without growing the buffer: 10 bytes get 11, and
    // the read after the tenth returns 0.
    std::string text(std::min<std::uint64_t>(max_bytes, (*file)->bytes()) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (got > max_bytes)
                break;
            // The buffer never passes max_bytes + 1, enough to prove the file too large. With a
            // limit of 100 and 10 bytes at opening, a growing file takes it through 11, 22, 44, 88
            // and 101.
            text.resize(std::min<std::size_t>(max_bytes + 1, text.size() * 2));
        }
        ssize_t n = ::read((*file)->fd(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(fmt::format("Couldn't read {}: {}", name, std::strerror(errno)));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes)
        return fail(fmt::format("{} is larger than {} bytes.", name, max_bytes));
    // Cuts off the unused zero bytes, also when the file shrank after it was opened.
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

} // namespace vexlo
