// VEXLO_TRY: the value on success, the sentence passed on unchanged on failure, the step run once.
#include <gtest/gtest.h>

#include <memory>

#include "base/result.hpp"

namespace vexlo {
namespace {

Result<std::unique_ptr<int>> made(int value, int& calls) {
    ++calls;
    if (value < 0)
        return fail("That number is negative.");
    return std::make_unique<int>(value);
}

Result<void> checked(int value) {
    if (value == 0)
        return fail("Zero isn't allowed.");
    return {};
}

Result<int> doubled(int value, int& calls) {
    VEXLO_TRY(checked(value));
    VEXLO_TRY(made(value, calls)); // a value nobody needs is dropped
    std::unique_ptr<int> kept = VEXLO_TRY(made(value, calls));
    return *kept * 2;
}

TEST(Result, TryGivesTheValueOrPassesTheSentenceOn) {
    struct Case {
        int value;
        Result<int> expected;
        int calls;
    };
    const Case cases[] = {
        {21, 42, 2},
        {0, fail("Zero isn't allowed."), 0},
        {-1, fail("That number is negative."), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int calls = 0;
        EXPECT_EQ(doubled(c.value, calls), c.expected);
        EXPECT_EQ(calls, c.calls);
    }
}

} // namespace
} // namespace vexlo
