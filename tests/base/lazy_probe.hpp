#pragma once
// A library of the tests' own behind a stub group (cmake/lazy_libraries.cmake), whose functions
// take their arguments in every register and stack slot a stub must pass on untouched.
#include <cstdint>
#include <cstring>

extern "C" {

// Seven integers (the last on the stack) and nine floating-point numbers (the last on the stack):
// a checksum of each argument in its place.
std::uint64_t probe_mixed(int a, double b, long c, float d, short e, double f, unsigned g, double h,
                          std::int64_t i, float j, char k, double l, double m, std::uint8_t n, double o,
                          double p);

// `count` doubles read as the digits of a base-16 number, so each one's place shows; past eight
// they go on the stack, and a variadic call also says in %al how many went in vector registers.
double probe_digits(int count, ...);

// Whether the stack was 16-byte aligned when the library's start-up code ran (during the loading
// first call) and on entry to this function: 0 when both were, else 1 and 2 for each that wasn't.
int probe_misaligned();

// In a group of its own, whose library isn't there.
int probe_absent();
}

namespace vexlo::test {

inline std::uint64_t checksum_step(std::uint64_t sum, std::uint64_t value) {
    return sum * 1099511628211u ^ value;
}
template <typename T> std::uint64_t bits(T value) {
    std::uint64_t out = 0;
    std::memcpy(&out, &value, sizeof value);
    return out;
}

} // namespace vexlo::test
