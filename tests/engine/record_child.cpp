// Writes a recording in real time until it is killed: 960 × 540 at 30 fps with sound, the way
// a capture session feeds the encoder: every picture moving and a band of it changing noise, so
// the encoder has real work, and the sound written a little behind the pictures as the pump
// does. After handing each picture to the encoder it prints the time its picture ends at, in
// milliseconds of the take's clock, on a line of its own. Used by the crash test.
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/encoder.hpp"
#include "engine/pump.hpp"
#include "media_check.hpp"

int main(int argc, char** argv) {
    using namespace vexlo;
    if (argc != 2)
        return 2;
    constexpr std::uint32_t width = 960, height = 540;
    auto config = engine::encoder_config({width, height}, {}, engine::FileSize::Balanced, 30, false, true);
    auto encoder = engine::open_encoder(argv[1], config, 0);
    if (!encoder) {
        std::fprintf(stderr, "%s\n", encoder.error().c_str());
        return 1;
    }
    constexpr engine::MediaTime interval = engine::units_per_second / 30;
    const engine::Instant start = engine::clock_now();
    std::uint64_t audio_frames = 0;
    engine::MediaTime due = 0;
    for (int i = 0;; ++i) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::microseconds(std::max<engine::Instant>(
                                          0, (start + due - engine::clock_now()) / 10)));
        // As in a capture, a late picture has the time it was taken at: while the encoder holds
        // the writer up there are fewer pictures, each standing for longer.
        engine::MediaTime t = std::max(due, engine::clock_now() - start);
        auto picture = test::busy(width, height, i);
        if (!engine::write_video_frame(*encoder, picture.view(), t, interval))
            return 1;
        while (engine::audio_frame_at(std::max<engine::MediaTime>(0, t - engine::audio_delay_100ns)) >
               static_cast<std::int64_t>(audio_frames)) {
            if (!engine::write_audio(*encoder, test::tone(audio_frames, 720)))
                return 1;
            audio_frames += 720;
        }
        due = t + interval;
        std::printf("%lld\n", static_cast<long long>(due / 10'000));
        std::fflush(stdout);
    }
}
