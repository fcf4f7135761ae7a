#include <gtest/gtest.h>

#include "base/rows.hpp"

namespace vexlo {
namespace {

// Spans merge when they touch or overlap, stay sorted, and every row swallows the rest.
TEST(ChangedRows, MergeAndShift) {
    using Span = ChangedRows::Span;
    ChangedRows rows;
    EXPECT_TRUE(rows.none());
    rows.add(100, 116);
    rows.add(10, 20);
    rows.add(20, 30); // touches: one span
    rows.add(5, 5);   // empty: nothing
    EXPECT_EQ(rows.spans(), (std::vector<Span>{{10, 30}, {100, 116}}));
    rows.add(25, 101); // bridges both
    EXPECT_EQ(rows.spans(), (std::vector<Span>{{10, 116}}));
    EXPECT_EQ(rows.shifted(-20, 50).spans(), (std::vector<Span>{{0, 50}}));
    EXPECT_TRUE(rows.shifted(200, 50).none());

    ChangedRows many;
    for (int i = 0; i < 17; ++i)
        many.add(i * 10, i * 10 + 2);
    EXPECT_EQ(many.spans(), (std::vector<Span>{{0, 162}})) << "too many spans become one";

    rows.add(ChangedRows::every());
    EXPECT_TRUE(rows.every_row());
    rows.add(0, 1);
    EXPECT_TRUE(rows.every_row());
    EXPECT_TRUE(rows.shifted(5, 10).every_row());
}

} // namespace
} // namespace vexlo
