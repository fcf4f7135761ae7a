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

// Every caller goes through the writer, so a device name with a line feed can't add a line.
TEST(Log, ALineWithALineFeedAndAnEscapeStaysOneLine) {
    testing::internal::CaptureStderr();
    log_line("audio", "microphone {} opened", "Mic\nready\x1b[2J");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio: microphone Mic\\nready\\x1b[2J opened\n");
}

} // namespace
} // namespace vexlo
