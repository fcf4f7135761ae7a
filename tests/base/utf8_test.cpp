// The strict UTF-8 reader: what it accepts, what it refuses, and how the lossy copy mends.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace vexlo {
namespace {

// Each row ties the functions together: the lossy copy equals its input exactly when the input is
// valid, and is itself valid in every row.
TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryMalformedKind) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool valid;
    };
    using namespace std::string_view_literals;
    // The surrogate rows sit on the edges: ED 9F BF is U+D7FF and EE 80 80 is U+E000, both
    // accepted, while ED A0 80 (U+D800) and ED BF BF (U+DFFF) are refused. The sv suffix keeps the
    // bytes after a NUL.
    const Case cases[] = {
        {"empty", ""sv, true},
        {"ascii with NUL", "a\0b"sv, true},
        {"two bytes", "\xC3\xA9"sv, true},
        {"three bytes", "\xE2\x82\xAC"sv, true},
        {"four bytes", "\xF0\x9F\x98\x80"sv, true},
        {"last code point U+10FFFF", "\xF4\x8F\xBF\xBF"sv, true},
        {"just below the surrogates", "\xED\x9F\xBF"sv, true},
        {"just above the surrogates", "\xEE\x80\x80"sv, true},
        {"overlong two-byte NUL", "\xC0\x80"sv, false},
        {"overlong two-byte", "\xC1\xBF"sv, false},
        {"overlong three-byte", "\xE0\x80\xAF"sv, false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, false},
        {"high surrogate", "\xED\xA0\x80"sv, false},
        {"low surrogate", "\xED\xBF\xBF"sv, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"sv, false},
        {"lone continuation", "a\x80"sv, false},
        {"two bytes cut off", "\xC3"sv, false},
        {"three bytes cut off", "\xE2\x82"sv, false},
        {"four bytes cut off", "x\xF0\x9F\x98"sv, false},
        {"continuation missing mid-text", "\xC3("sv, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes) == c.bytes, c.valid);
        EXPECT_TRUE(is_utf8(utf8_lossy(c.bytes)));
    }
}

TEST(Utf8, LossyCopyReplacesEachStrayByteAndKeepsTheRest) {
    // C3 lacks its continuation, so it alone becomes U+FFFD (EF BF BD) and the bracket stays. The
    // surrogate ED A0 80 gives three replacements, one for each byte.
    EXPECT_EQ(utf8_lossy("a\xC3(\xE2\x82\xAC\xED\xA0\x80z"),
              "a\xEF\xBF\xBD(\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
    // Decoding starts at byte 1, past the x. The payload bits 0, 1F, 18 and 0 give 0x1F000 + 0x600
    // = 0x1F600.
    const auto cp = decode_utf8("x\xF0\x9F\x98\x80", 1);
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->value, U'\U0001F600');
    EXPECT_EQ(cp->bytes, 4u);
}

} // namespace
} // namespace vexlo
