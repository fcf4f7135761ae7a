// A stub group made by cmake/lazy_libraries.cmake, over a library of the tests' own: the first
// call of each function loads the library and binds it, handing every argument on in its
// register or stack slot, with the stack aligned as the ABI asks; the second goes straight there.
// A group whose library is missing ends the program with a line, as the loader promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <initializer_list>

#include "lazy_probe.hpp"

namespace {

using vexlo::test::bits;
using vexlo::test::checksum_step;

std::uint64_t mixed_expected() {
    std::uint64_t sum = 0;
    for (const std::uint64_t value :
         {bits(-7), bits(0.5), bits(-3000000000L), bits(1.25f), bits(short{-12}), bits(1e300),
          bits(4000000000u), bits(-2.75), bits(std::int64_t{-1} << 40), bits(-0.125f), bits(char{'k'}),
          bits(3.5), bits(-1e-300), bits(std::uint8_t{200}), bits(6.0), bits(-8.5)})
        sum = checksum_step(sum, value);
    return sum;
}

// The group's slots, one per function in the order tests/base/CMakeLists.txt names them: where
// each stub jumps, the binder until its first call and the function itself from then on.
extern "C" void* vexlo_lazy_probe_slots[];

// Each function in a process of its own (a death test's child), where the library isn't loaded
// yet: its first call is the one that loads it and runs the library's start-up code. The child
// says what went wrong and exits 1.
struct Case {
    const char* function;
    int slot;
    std::function<bool()> right;
};

TEST(LazyStubsDeathTest, FirstCallLoadsAndBindsSecondGoesStraightThereEachWithItsArguments) {
    const Case cases[] = {
        // Sixteen mixed arguments, two on the stack.
        {"probe_mixed", 0,
         [] {
             return probe_mixed(-7, 0.5, -3000000000L, 1.25f, -12, 1e300, 4000000000u, -2.75,
                                std::int64_t{-1} << 40, -0.125f, 'k', 3.5, -1e-300, 200, 6.0,
                                -8.5) == mixed_expected();
         }},
        // Variadic, ten doubles.
        {"probe_digits", 1,
         [] { return probe_digits(10, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0) == 0x123456789A; }},
        // The stack aligned while loading and at the function.
        {"probe_misaligned", 2, [] { return probe_misaligned() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EXIT(
            {
                for (const char* call : {"first", "second"}) {
                    if (!c.right()) {
                        std::fprintf(stderr, "the %s call went wrong\n", call);
                        std::_Exit(1);
                    }
                    if (vexlo_lazy_probe_slots[c.slot] != dlsym(RTLD_DEFAULT, c.function)) {
                        std::fprintf(stderr, "after the %s call the stub doesn't go straight there\n", call);
                        std::_Exit(1);
                    }
                }
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(LazyStubsDeathTest, AMissingLibraryEndsTheProgramWithALine) {
    EXPECT_EXIT(probe_absent(), testing::ExitedWithCode(127),
                "the libraries for the absent probe couldn't be loaded: .*libvexlo-absent");
}

} // namespace
