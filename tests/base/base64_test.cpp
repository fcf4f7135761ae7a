// Base64 read back from what was written, and text that isn't Base64 refused.
#include <gtest/gtest.h>

#include "base/base64.hpp"

namespace vexlo {
namespace {

TEST(Base64, WhatIsWrittenReadsBackAndForeignTextIsRefused) {
    for (std::size_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(250 + i * 37);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    }
    EXPECT_EQ(base64_decode("TWE="), (std::vector<std::uint8_t>{'M', 'a'}));
    for (const char* text : {"TWE", "TW=E", "T===", "TQ==TWE=", "TW@=", "TWE=\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64_decode(text));
    }
}

} // namespace
} // namespace vexlo
