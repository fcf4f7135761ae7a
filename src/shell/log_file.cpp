#include "shell/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/identity.hpp"
#include "base/log.hpp"

namespace vexlo::shell {

namespace fs = std::filesystem;

std::string banner(const std::tm& t) {
    return fmt::format("---- {} {} started {:04}-{:02}-{:02} {:02}:{:02}:{:02}", kShortName, kVersion,
                       t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

LogOpened open_log(const std::optional<fs::path>& dir) {
    if (!dir)
        return LogOpened::None;
    std::error_code ec;
    fs::create_directories(dir->parent_path(), ec);
    ::mkdir(dir->c_str(), 0700); // an existing folder is fine; a failure shows in the open below

    const fs::path file = *dir / "log.txt";
    // O_APPEND: another launch may empty the file while this one runs, and a plain write offset
    // would then leave a hole of zero bytes before the next line. A link planted at the name is
    // not followed and a FIFO doesn't block the start: only a regular file becomes the log.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return LogOpened::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LogOpened::None;
    }
    const bool too_big = static_cast<std::uintmax_t>(st.st_size) > kLogLimitBytes;
    if (too_big && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return LogOpened::None;
    }
    if (::dup2(fd, STDERR_FILENO) < 0) {
        ::close(fd);
        return LogOpened::None;
    }
    ::close(fd);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    log_text(banner(local));
    return too_big ? LogOpened::Emptied : LogOpened::Continued;
}

} // namespace vexlo::shell
