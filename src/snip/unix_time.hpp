#pragma once
// Wall-clock stamps of snips and snip files, in milliseconds since 1970-01-01 UTC.
#include <chrono>
#include <cstdint>

namespace vexlo::snip {

// A time as Unix milliseconds, rounded down; a time before 1970 gives 0.
std::uint64_t unix_ms_of(std::chrono::system_clock::time_point time);

// The current time as Unix milliseconds.
std::uint64_t unix_ms_now();

} // namespace vexlo::snip
