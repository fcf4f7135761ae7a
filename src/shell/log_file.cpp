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
    struct stat st {};
    const bool too_big =
        ::stat(file.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogLimitBytes;
    // O_APPEND in both cases: another launch may empty the file while this one runs, and a
    // plain write offset would then leave a hole of zero bytes before the next line.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (too_big ? O_TRUNC : 0);
    int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0)
        return LogOpened::None;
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
