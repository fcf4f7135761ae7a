/*
 * Converts system clock times to unsigned millisecond counts.
 */
#include "snip/unix_time.hpp"

namespace vexlo::snip {

std::uint64_t unix_ms_of(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Without the clamp a count of -1 would wrap to 2^64 - 1.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_ms_now() {
    return unix_ms_of(std::chrono::system_clock::now());
}

} // namespace vexlo::snip
