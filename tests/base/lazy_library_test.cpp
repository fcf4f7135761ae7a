// A group of libraries opened at the first bind: the function found and put in its slot, and a
// library or function that isn't there ending the program with a line that says which.
#include <gtest/gtest.h>

#include "base/lazy_library.hpp"

namespace {

TEST(LazyLibrary, BindsTheFunctionAndFillsItsSlot) {
    vexlo::LazyLibrary maths("maths", {"libm.so.6"});
    void* slot = nullptr;
    void* cosine = maths.bind("cos", &slot);
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(slot, cosine);
    EXPECT_DOUBLE_EQ(reinterpret_cast<double (*)(double)>(cosine)(0.0), 1.0);
    void* again = nullptr;
    EXPECT_NE(maths.bind("sin", &again), nullptr) << "the opened library serves the next function";
}

TEST(LazyLibraryDeathTest, WhatCantBeHadEndsTheProgramWithALine) {
    struct Case {
        const char* file;
        const char* function;
        const char* said;
    };
    for (const Case& c :
         {Case{"libvexlo-none.so.0", "cos", "the libraries for test couldn't be loaded: .*libvexlo-none"},
          Case{"libm.so.6", "vexlo_none",
               "the libraries for test couldn't be loaded: vexlo_none is missing"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EXIT(
            {
                vexlo::LazyLibrary library("test", {c.file});
                void* slot = nullptr;
                library.bind(c.function, &slot);
            },
            testing::ExitedWithCode(127), c.said);
    }
}

} // namespace
