// The times given to a record stream's packets, from a made-up measure of the sound server: a
// measure that wavers, a hole, a measure late by a busy moment, and a sound card whose clock
// runs slow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "platform/audio/packet_times.hpp"

using vexlo::platform::audio::PacketTimes;

namespace {

constexpr std::int64_t packet = 100'000; // 480 frames: 10 ms
constexpr std::int64_t start = 1'000'000'000;

TEST(PacketTimes, FollowTheServerAndNeverGoBack) {
    struct Case {
        const char* name;
        int packets;
        std::function<std::int64_t(int)> off; // the measure's distance from the packet's true time
    } cases[] = {
        {"a measure that wavers by 3 ms", 50, [](int k) { return k % 2 ? 30'000 : -30'000; }},
        {"a hole of 30 ms", 20, [](int k) { return k >= 8 ? 300'000 : 0; }},
        {"a measure 18 ms late for one packet", 20, [](int k) { return k == 8 ? -180'000 : 0; }},
        {"a measure 18 ms late from then on", 20, [](int k) { return k >= 8 ? -180'000 : 0; }},
        {"a card whose clock runs 2 % slow", 300, [](int k) { return -2'000 * k; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketTimes times;
        std::int64_t last = 0;
        for (int k = 0; k < c.packets; ++k) {
            const std::int64_t measured = start + k * packet + c.off(k);
            const std::int64_t time = times.next(measured, 480);
            if (k > 0) {
                ASSERT_GE(time, last) << "packet " << k << " was timed before the one before it";
            }
            // In step with the server, give or take a packet.
            ASSERT_LE(std::llabs(time - measured), packet) << "packet " << k;
            last = time;
        }
    }
}

} // namespace
