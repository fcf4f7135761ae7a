#include "base/files.hpp"

#include <cerrno>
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
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

fs::path part_path(const fs::path& path) {
    fs::path part = path;
    part.replace_extension("part");
    return part;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, FileAccess access) {
    const fs::path part = part_path(path);
    auto failed = [&](const char* what) {
        int err = errno;
        ::unlink(part.c_str());
        return fail(fmt::format("Couldn't {} {}: {}", what, path.filename().string(), std::strerror(err)));
    };
    // A new file of our own: whatever was left at the name (a crash's leftover, or a link
    // someone planted) is removed, never written through.
    ::unlink(part.c_str());
    const bool shared = access == FileAccess::Shared;
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, shared ? 0666 : 0600);
    if (fd < 0)
        return failed("write");
    struct stat old {};
    if (shared && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 0777) != 0) {
        ::close(fd);
        return failed("write");
    }
    if (!write_all(fd, bytes)) {
        ::close(fd);
        return failed("write");
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return failed("write");
    if (::rename(part.c_str(), path.c_str()) != 0)
        return failed("replace");
    return {};
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    const std::string name = path.filename().string();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail(fmt::format("Couldn't read {}: {}", name, std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(fmt::format("{} isn't a regular file.", name));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail(fmt::format("{} is larger than {} bytes.", name, max_bytes));
    }
    // The size is checked again while reading, as the file may grow after the fstat.
    std::string text(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(fmt::format("Couldn't read {}: {}", name, std::strerror(err)));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > max_bytes)
        return fail(fmt::format("{} is larger than {} bytes.", name, max_bytes));
    text.resize(got);
    return std::optional<std::string>(std::move(text));
}

} // namespace vexlo
