#include "base/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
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

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
    const fs::path part = part_path(path);
    auto failed = [&](const char* what) {
        int err = errno;
        ::unlink(part.c_str());
        return fail(fmt::format("Couldn't {} {}: {}", what, path.filename().string(), std::strerror(err)));
    };
    // A new file of our own: whatever was left at the name (a crash's leftover, or a link
    // someone planted) is removed, never written through.
    ::unlink(part.c_str());
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed("write");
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

} // namespace vexlo
