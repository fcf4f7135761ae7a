/*
 * Checks that logged text can't break or forge a line, that a written line has the expected shape,
 * and that its time is local. The escaping is tested directly on a table; the line test goes
 * through the writer and reads back what reached standard error.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

#include "base/log.hpp"

namespace vexlo {
namespace {

using namespace std::string_view_literals;

TEST(Log, EscapesWhatCouldBreakOrForgeALine) {
    struct Case {
        std::string_view text;
        std::string_view logged;
    } cases[] = {
        {"ctrl+alt+r", "ctrl+alt+r"},
        {"a\nb\rc\td", "a\\nb\\rc\td"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"nul\0byte"sv, "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"back\\slash", "back\\\\slash"},
        {"café €5 🎤", "café €5 🎤"},
        {"bad \xff byte", "bad \\xff byte"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"too high \xf4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80"},
        {"lone \x85", "lone \\x85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(escape_for_log(c.text), c.logged);
    }
}

// Every caller goes through the writer, so a device name with a line feed can't add a line, and
// every line starts with its time.
TEST(Log, ALineStartsWithItsTimeAndStaysOneLine) {
    testing::internal::CaptureStderr();
    log_line("audio", "microphone {} opened", "Mic\nready\x1b[2J");
    // The pattern has to match the whole capture, so a second line would fail it.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9][0-9][0-9] "
                                      "audio: microphone Mic\\\\nready\\\\x1b\\[2J opened\n"));
}

TEST(Log, TheTimeIsLocalToTheMillisecond) {
    const char* zone = std::getenv("TZ");
    // A copy, because setenv may invalidate what getenv returned.
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    using namespace std::chrono;
    const auto at = sys_days{2025y / 3 / 2} + 9h + 5min + 7s + 45ms;
    EXPECT_EQ(log_time(at), "09:05:07.045");
    // 09:05:07.045 plus 14 h 55 min is 24:00:07.045, which wraps to the next day's 00:00:07.045.
    EXPECT_EQ(log_time(at + 14h + 55min), "00:00:07.045");
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace vexlo
