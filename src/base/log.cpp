#include "base/log.hpp"

#include "base/files.hpp"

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
    (void)write_all(STDERR_FILENO, line);
}

} // namespace vexlo
