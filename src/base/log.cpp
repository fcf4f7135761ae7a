#include "base/log.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vexlo {

namespace {
std::mutex g_stderr_lock;
}

void log_text(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::scoped_lock lock(g_stderr_lock);
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace vexlo
