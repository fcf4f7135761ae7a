#pragma once
// The program's log as its lines' text, without the time each line starts with, for tests that
// compare what was logged.
#include <cctype>
#include <string>
#include <string_view>

namespace vexlo::test {

// "09:05:07.250 ready\n09:05:07.300 recording: began\n" → "ready\nrecording: began\n".
inline std::string untimed(std::string_view log) {
    constexpr std::string_view form = "00:00:00.000 ";
    auto timed = [&](std::string_view line) {
        if (line.size() < form.size())
            return false;
        for (std::size_t i = 0; i < form.size(); ++i)
            if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i])
                return false;
        return true;
    };
    std::string out;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = log.substr(0, end == std::string_view::npos ? log.size() : end + 1);
        log.remove_prefix(line.size());
        if (timed(line))
            line.remove_prefix(form.size());
        out += line;
    }
    return out;
}

} // namespace vexlo::test
