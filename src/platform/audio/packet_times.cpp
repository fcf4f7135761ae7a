/*
 * Computes each packet's time from a running frame total and the anchor it started at, setting
 * both afresh when the measured time strays too far.
 */
#include "platform/audio/packet_times.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/audio/input.hpp"

namespace vexlo::platform::audio {

namespace {

constexpr std::int64_t units_per_second = 10'000'000;
constexpr std::int64_t reanchor_100ns = 50'000;

} // namespace

std::int64_t PacketTimes::next(std::int64_t measured, std::size_t frames) {
    // Dividing the whole total, not each packet, keeps rounding from adding up: at 48000 frames a
    // second, 480 frames give 100000 units, 10 ms.
    const auto counted = [&] {
        return *m_anchor +
               m_frames_since_anchor * units_per_second / static_cast<std::int64_t>(input_rate_hz);
    };
    if (!m_anchor || std::llabs(measured - counted()) > reanchor_100ns) {
        m_anchor = m_last ? std::max(measured, *m_last) : measured;
        m_frames_since_anchor = 0;
    }
    const std::int64_t time = counted();
    m_frames_since_anchor += static_cast<std::int64_t>(frames);
    m_last = time;
    return time;
}

} // namespace vexlo::platform::audio
