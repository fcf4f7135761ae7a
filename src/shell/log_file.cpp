#include "shell/log_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/log_fd.hpp"
#include "base/thread.hpp"

namespace vexlo::shell {

namespace fs = std::filesystem;

std::string banner(const std::tm& t) {
    return fmt::format("---- {} {} started {:04}-{:02}-{:02} {:02}:{:02}:{:02}", kShortName, kVersion,
                       t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

namespace {

// Opens `file` to append as the log; -1 when it can't be opened, -2 when something other than
// a regular file is at its name.
int open_log_file(const fs::path& file) {
    // Appended to: another launch may empty the file while this one runs, and a plain write
    // offset would then leave a hole of zero bytes before the next line. A link planted at the
    // name is not followed and a FIFO doesn't block the start: only a regular file becomes the log.
    auto opened = open_regular(file, OpenFor::Append);
    if (!opened)
        return opened.error().why == NotOpened::Why::NotRegular ? -2 : -1;
    return opened->release();
}

} // namespace

LogOpened open_log(const std::optional<fs::path>& dir) {
    if (!dir)
        return LogOpened::None;
    std::error_code ec;
    fs::create_directories(dir->parent_path(), ec);
    ::mkdir(dir->c_str(), 0700); // an existing folder is fine; a failure shows in the open below

    // Something planted at log.txt is left alone, and the log goes to the first of log-2.txt,
    // log-3.txt, ... that is a regular file or can be made one, so the next start finds it again.
    fs::path file = *dir / "log.txt";
    int fd = open_log_file(file);
    for (int n = 2; fd == -2 && n <= 9; ++n)
        fd = open_log_file(file = *dir / fmt::format("log-{}.txt", n));
    if (fd < 0)
        return LogOpened::None;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return LogOpened::None;
    }
    const bool too_big = static_cast<std::uintmax_t>(st.st_size) > kLogLimitBytes;
    if (too_big && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return LogOpened::None;
    }
    const std::string elsewhere = file.filename() == "log.txt"
                                      ? std::string()
                                      : fmt::format("log: log.txt in {} isn't a plain file, so the log is {}",
                                                    dir->native(), file.filename().native());
    // Said where the person who started the program looks, before standard error becomes the log.
    if (!elsewhere.empty())
        log_text(elsewhere);
    if (::dup2(fd, STDERR_FILENO) < 0) {
        ::close(fd);
        return LogOpened::None;
    }
    // The log keeps a descriptor of its own: standard error may later carry the libraries'
    // output through the sieve.
    set_log_fd(fd);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    log_banner(banner(local));
    return too_big ? LogOpened::Emptied : LogOpened::Continued;
}

std::optional<std::string> LibraryOutput::keep(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    std::string lower(line);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool warning =
        std::ranges::any_of(std::array{"warn", "critical", "error", "fatal"},
                            [&](const char* word) { return lower.find(word) != std::string::npos; });
    if (!warning)
        return std::nullopt;
    // Its kind: the line with every run of digits (and a hexadecimal address) as one mark.
    std::string kind;
    for (std::size_t i = 0; i < lower.size();) {
        if (std::isdigit(static_cast<unsigned char>(lower[i]))) {
            while (i < lower.size() &&
                   (std::isxdigit(static_cast<unsigned char>(lower[i])) || lower[i] == 'x'))
                ++i;
            kind += '#';
        } else {
            kind += lower[i++];
        }
    }
    if (m_seen.size() >= 1000 || !m_seen.insert(kind).second)
        return std::nullopt;
    return fmt::format("library: {}", line);
}

std::jthread sift_library_output() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0)
        return {};
    // Standard error (without close-on-exec, so the web processes write there too) becomes the
    // pipe's writing end. A writer never waits for the sieve: when it falls behind, lines are lost.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    if (::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    ::close(fds[1]);
    // The thread sleeps until something is written or it is asked to stop: no timer wakes it.
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0)
        return {};
    return start_thread("library-output", [fd = fds[0], stop_fd](std::stop_token stop) {
        const std::stop_callback wake(stop, [stop_fd] {
            const std::uint64_t one = 1;
            (void)::write(stop_fd, &one, sizeof one);
        });
        LibraryOutput sieve;
        std::string pending;
        char buffer[4096];
        while (!stop.stop_requested()) {
            std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
            if (::poll(p.data(), p.size(), -1) <= 0 || !(p[0].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                if (auto kept = sieve.keep(std::string_view(pending).substr(0, end)))
                    log_text(*kept);
            if (pending.size() > 65536)
                pending.clear(); // a line with no end is no line for the log
        }
        // The reading end stays open: a late writer must not get a broken pipe.
    });
}

} // namespace vexlo::shell
