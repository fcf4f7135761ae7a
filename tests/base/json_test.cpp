// The bounded JSON reader: a key named twice, kept or refused, at any depth.
#include <gtest/gtest.h>

#include "base/json.hpp"

namespace vexlo {
namespace {

TEST(Json, AKeyNamedTwiceInOneObjectIsRefusedOnlyWhenAsked) {
    struct Case {
        const char* name;
        const char* text;
        const char* kept; // what the default reader gives, dumped
        bool refused;     // by the reader that refuses a key twice
    };
    const Case cases[] = {
        {"twice at the top", R"({"a": 1, "a": 2})", R"({"a":2})", true},
        {"twice inside an array", R"([{"a": 1, "a": 2}])", R"([{"a":2}])", true},
        {"twice deep inside", R"({"x": {"y": [0, {"a": 1, "b": 0, "a": 2}]}})",
         R"({"x":{"y":[0,{"a":2,"b":0}]}})", true},
        {"the same key in sibling objects", R"([{"a": 1}, {"a": 2}])", R"([{"a":1},{"a":2}])", false},
        {"the same key outside and inside", R"({"a": {"a": 1}, "b": {"a": 2}})",
         R"({"a":{"a":1},"b":{"a":2}})", false},
        {"a key after an object closed", R"({"a": {"b": 1}, "b": 2})", R"({"a":{"b":1},"b":2})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = read_json(c.text);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(kept->dump(), c.kept);
        const auto strict = read_json(c.text, kMaxJsonDepth, DuplicateKeys::Refuse);
        EXPECT_EQ(!strict, c.refused);
        if (strict)
            EXPECT_EQ(strict->dump(), c.kept);
        else
            EXPECT_EQ(strict.error(), "it names a key twice in one object");
    }
    // A text too deep is refused for its depth, whatever it repeats.
    EXPECT_EQ(read_json(R"({"a": [[1]], "a": 2})", 2, DuplicateKeys::Refuse).error(),
              "it nests deeper than 2 levels");
}

} // namespace
} // namespace vexlo
