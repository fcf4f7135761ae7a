/*
 * Turns text into single log lines and writes them to one shared descriptor. log_text and
 * log_banner both escape their text and end in write_line, which holds the lock for the write
 * alone. escape_for_log steps through the text by UTF-8 sequences, relying on utf8_length to tell
 * which bytes form one.
 */
#include "base/log.hpp"

#include "base/files.hpp"
#include "base/log_fd.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vexlo {

namespace {
std::mutex g_stderr_lock;
// Atomic because set_log_fd stores it without taking the lock.
std::atomic<int> g_log_fd = STDERR_FILENO;
} // namespace

void set_log_fd(int fd) {
    g_log_fd = fd;
}

namespace {

void write_line(std::string line) {
    // Added before the write, so that text and line feed go out under one hold of the lock.
    line.push_back('\n');
    std::scoped_lock lock(g_stderr_lock);
    (void)write_all(g_log_fd, line);
}

} // namespace

std::string log_time(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, ms % 1000);
}

void log_text(std::string_view text) {
    write_line(log_time(std::chrono::system_clock::now()) + ' ' + escape_for_log(text));
}

void log_banner(std::string_view text) {
    write_line(escape_for_log(text));
}

namespace {

// The length of the well-formed UTF-8 sequence that starts `text`, or 0: no overlong forms,
// no surrogates, nothing past U+10FFFF.
std::size_t utf8_length(std::string_view text) {
    // A plain char may be signed, which would make bytes from 0x80 up negative and break the
    // comparisons. `text` must not be empty, since byte(0) is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(0);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xc2 && c <= 0xdf ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    if (n == 0 || n > text.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    // After 0xe0, a second byte below 0xa0 would encode something under U+0800, an overlong form;
    // after 0xed, one above 0x9f would be a surrogate.
    if (n == 3 && ((c == 0xe0 && byte(1) < 0xa0) || (c == 0xed && byte(1) > 0x9f)))
        return 0;
    if (n == 4 && ((c == 0xf0 && byte(1) < 0x90) || (c == 0xf4 && byte(1) > 0x8f)))
        return 0;
    return n;
}

} // namespace

std::string escape_for_log(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_length(text.substr(i));
        // A bad byte advances by one, so reading picks up again right after it: the bytes e2 28
        // come out as \xe2 and then an opening bracket.
        const std::size_t step = n == 0 ? 1 : n;
        // Doubled so that a backslash and an n in the text can't be mistaken for an escaped line
        // feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += '\t';
        } else if (n == 0 || c < 0x20 || c == 0x7f) {
            // A control character, or a byte that isn't part of well-formed UTF-8.
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls, two bytes in UTF-8.
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, step));
        }
        i += step;
    }
    return out;
}

} // namespace vexlo
