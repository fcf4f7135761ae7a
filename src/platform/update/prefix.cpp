/*
 * Does file work relative to open folder descriptors, so that a path isn't looked up again from
 * the root between two steps. A Folder owns its descriptor; reach() walks from one to the next,
 * and the other methods take a single name within the folder. New contents are written to a part
 * file beside the target and renamed over it. System errors become messages, with errno saved
 * wherever a cleanup call could change it first.
 */
#include "platform/update/prefix.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexlo::platform::update {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW guards just the last component of a path, so these flags are used with one name at a
// time, relative to an open folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The default reads errno at the call itself; a caller that cleans up first has to save it and
// pass it in.
std::unexpected<std::string> failed(std::string_view what, const fs::path& path, int err = errno) {
    return fail(fmt::format("Couldn't {} {}: {}.", what, path.string(), std::strerror(err)));
}

// Removes the entries of the open folder `fd`, each folder among them opened from it.
void empty_folder(int fd) {
    // closedir() closes the descriptor it was given, and `fd` is still needed for the removals, so
    // the listing gets a duplicate.
    const int listing = ::dup(fd);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    // The names are gathered before anything is removed, so the removals don't disturb a listing
    // in progress.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        const int below = ::openat(fd, name.c_str(), kFolderFlags);
        if (below < 0) {
            ::unlinkat(fd, name.c_str(), 0); // a file or a link, never followed
            continue;
        }
        // A folder can be removed once it is empty, hence the recursion first. Failures are
        // ignored, and what can't be removed stays.
        empty_folder(below);
        ::close(below);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Leaves -1 behind, so the moved-from object's destructor doesn't close the descriptor
        // this one now owns.
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Folder::~Folder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<Folder> Folder::open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed("open", path);
    return Folder(fd, path);
}

Result<Reached> Folder::reach(const fs::path& below, Make make) const {
    // The walk closes each folder as it leaves it, so it starts from a duplicate and m_fd stays
    // open. An empty `below` returns that duplicate.
    int fd = ::dup(m_fd);
    if (fd < 0)
        return failed("open", m_path);
    fs::path at = m_path;
    for (const auto& part : below) {
        const std::string name = part.string();
        // Going up would leave the folder. A trailing slash is refused too, as "share/" iterates
        // as "share" and an empty name.
        if (name.empty() || name == "." || name == "..") {
            ::close(fd);
            return fail(
                fmt::format("{} isn't a folder inside {}.", (m_path / below).string(), m_path.string()));
        }
        int next = ::openat(fd, name.c_str(), kFolderFlags);
        // EEXIST means someone made the folder after the first try. Whatever is there now is
        // opened with the same flags, so a link still fails.
        if (next < 0 && errno == ENOENT && make == Make::Yes &&
            (::mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST))
            next = ::openat(fd, name.c_str(), kFolderFlags);
        // With just "share" present, reaching "share/icons/app" returns the open "share" and whole
        // = false.
        if (next < 0 && errno == ENOENT && make == Make::No)
            return Reached{Folder(fd, at), false};
        const int err = errno;
        ::close(fd);
        if (next < 0)
            return failed("open", at / name, err); // ELOOP or ENOTDIR: a link or a file on the way
        fd = next;
        at /= name;
    }
    return Reached{Folder(fd, at), true};
}

Result<std::pair<Folder, std::string>> Folder::make_private(std::string_view stem) const {
    // mkdtemp() takes a path, so through() leads it to this very folder. It replaces the six X's
    // in place, which is why the name is read back from `pattern`.
    std::string pattern = (through() / (std::string(stem) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return failed("make a folder in", m_path);
    const std::string name = fs::path(pattern).filename().string();
    const int fd = ::openat(m_fd, name.c_str(), kFolderFlags);
    if (fd < 0)
        return failed("open", m_path / name);
    return std::pair(Folder(fd, m_path / name), name);
}

std::optional<struct stat> Folder::status(const std::string& name) const {
    struct stat st {};
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

std::optional<RegularFile> Folder::open_file(const std::string& name) const {
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // The type is checked on the open descriptor rather than by name, so the file that was checked
    // is the one that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return RegularFile(fd, static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino);
}

// An empty result means either an empty folder or one that couldn't be listed.
std::vector<std::string> Folder::names() const {
    std::vector<std::string> names;
    const int listing = ::dup(m_fd);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    ::rewinddir(dir); // the descriptor is shared with m_fd, which may have been read before
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// Write, flush, close, then rename: `name` keeps its old contents until the new ones are complete,
// and a failure on the way removes the part file.
Result<void> Folder::write_file(const std::string& name, std::string_view bytes) const {
    const std::string part = part_path(name).string();
    const auto failed_at = [&](std::string_view what) {
        const int err = errno;
        ::unlinkat(m_fd, part.c_str(), 0);
        return failed(what, m_path / name, err);
    };
    ::unlinkat(m_fd, part.c_str(), 0); // a leftover, or a link someone planted, is never written through
    // O_EXCL makes this fail if something took the name again after the unlink.
    const int fd = ::openat(m_fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed_at("write");
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        ::close(fd);
        return failed_at("write");
    }
    if (::close(fd) != 0)
        return failed_at("write");
    if (::renameat(m_fd, part.c_str(), m_fd, name.c_str()) != 0)
        return failed_at("replace");
    return {};
}

void Folder::remove_tree(const std::string& name) const {
    const int fd = ::openat(m_fd, name.c_str(), kFolderFlags);
    if (fd < 0) {
        ::unlinkat(m_fd, name.c_str(), 0);
        return;
    }
    empty_folder(fd);
    ::close(fd);
    ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR);
}

bool Folder::writable() const {
    struct stat st {};
    // The access check settles whether the system permits writing; the bits below can then still
    // say no. For root, a root-owned folder of mode 0555 passes here but gives false, and one of
    // 0755 gives true.
    if (::faccessat(m_fd, ".", W_OK, AT_EACCESS) != 0 || ::fstat(m_fd, &st) != 0)
        return false;
    if (st.st_uid == ::geteuid())
        return st.st_mode & S_IWUSR;
    if (st.st_gid == ::getegid())
        return st.st_mode & S_IWGRP;
    return st.st_mode & (S_IWOTH | S_IWGRP); // the group may be one of our supplementary ones
}

// The lock belongs to the open file description, which duplicates of the descriptor share. A
// signal during the call leads to another try; any other error reads as not locked.
bool Folder::try_lock() const {
    int locked = 0;
    do
        locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked == 0;
}

// Descriptor 7 gives "/proc/self/fd/7", which holds in this process and while this Folder is open.
fs::path Folder::through() const {
    return fs::path("/proc/self/fd") / std::to_string(m_fd);
}

// After a plain rename `name` is gone from `from`; after a copy the original is still there.
Result<void> put_file(const Folder& from, const std::string& name, const Folder& to) {
    if (::renameat(from.m_fd, name.c_str(), to.m_fd, name.c_str()) == 0)
        return {};
    const auto refused = [&](int err) {
        return fail(fmt::format("Couldn't put the new {} in place: {}.", (to.path() / name).string(),
                                std::strerror(err)));
    };
    // EXDEV says the folders are on different file systems, the one case where copying helps.
    if (errno != EXDEV)
        return refused(errno);
    const auto source = from.open_file(name);
    if (!source)
        return refused(ENOENT);
    // The part file lies in `to`, so the last rename stays within one file system and replaces the
    // target in one step.
    const std::string part = part_path(name).string();
    ::unlinkat(to.m_fd, part.c_str(), 0);
    struct stat st {};
    ::fstat(source->fd(), &st);
    const int fd =
        ::openat(to.m_fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool copied = fd >= 0;
    std::string buffer(1 << 20, '\0');
    // Copies up to 1 MiB at a time: 2.5 MiB takes two full reads and one of half a MiB. A failed
    // read or write ends the loop through `copied`.
    for (std::uint64_t at = 0; copied && at < source->bytes();) {
        const std::size_t size = std::min<std::uint64_t>(buffer.size(), source->bytes() - at);
        copied =
            source->read_at(at, buffer.data(), size) && write_all(fd, std::string_view(buffer.data(), size));
        at += size;
    }
    // The file is private (0600) while it fills and takes the source's mode once complete.
    // fchmod() isn't subject to the umask; the mask drops the file type bits.
    copied = copied && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (copied && ::renameat(to.m_fd, part.c_str(), to.m_fd, name.c_str()) == 0)
        return {};
    ::unlinkat(to.m_fd, part.c_str(), 0);
    return refused(copied ? errno : err);
}

} // namespace vexlo::platform::update
