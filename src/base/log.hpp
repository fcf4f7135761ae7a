#pragma once
// The program's log. Every line goes to standard error, which start-up points at log.txt
// (see shell/startup.cpp). Lines are the local time, "HH:MM:SS.mmm", and "subject: message" in
// lower case, written with one write() under a process-wide lock so lines from different threads
// never mix.
//
//     log_line("recording", "{}", path);        // "09:05:07.250 recording: /home/u/Videos/Vexlo/..."
//     log_text("ready");                        // "09:05:07.251 ready"
#include <chrono>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace vexlo {

// Writes `text`, escaped by escape_for_log, plus a line feed to standard error, so that no
// device name, path or page text can break or forge a line. Never fails visibly: without a
// valid standard error the text is dropped. Any thread.
void log_text(std::string_view text);

// A line without the time, for the start's banner, which carries the date and time itself.
void log_banner(std::string_view text);

// "09:05:07.250": the local time of day of `at`, to the millisecond, as lines begin with it.
std::string log_time(std::chrono::system_clock::time_point at);

// `text` fit for one log line: each control character but the tab (U+0000 to U+001F, U+007F
// to U+009F) and the backslash written as an escape: \n, \r, \x01, \u0085, \\. A byte
// that isn't part of well-formed UTF-8 is written as \xNN too.
std::string escape_for_log(std::string_view text);

template <typename... Args>
void log_line(std::string_view subject, fmt::format_string<Args...> format, Args&&... args) {
    log_text(fmt::format("{}: {}", subject, fmt::format(format, std::forward<Args>(args)...)));
}

} // namespace vexlo
