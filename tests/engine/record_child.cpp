// Writes a recording in real time until it is killed: 640 × 360 at 30 fps with sound, the
// way a capture session feeds the encoder. Prints a line each time another whole second has been
// handed to the encoder. Used by the crash test.
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/encoder.hpp"
#include "media_check.hpp"

int main(int argc, char** argv) {
    using namespace vexlo;
    if (argc != 2)
        return 2;
    auto config = engine::encoder_config({640, 360}, {}, engine::FileSize::Balanced, 30, false, true);
    auto encoder = engine::open_encoder(argv[1], config, 0);
    if (!encoder) {
        std::fprintf(stderr, "%s\n", encoder.error().c_str());
        return 1;
    }
    const engine::Instant start = engine::clock_now();
    std::uint64_t audio_frames = 0;
    for (int i = 0;; ++i) {
        engine::MediaTime t = i * engine::units_per_second / 30;
        std::this_thread::sleep_until(
            std::chrono::steady_clock::now() +
            std::chrono::microseconds(std::max<engine::Instant>(0, (start + t - engine::clock_now()) / 10)));
        if (i % 30 == 0) {
            std::puts("");
            std::fflush(stdout);
        }
        auto picture = test::moving(640, 360, i);
        if (!engine::write_video_frame(*encoder, picture.view(), t, engine::units_per_second / 30))
            return 1;
        while (engine::audio_frame_at(t) > static_cast<std::int64_t>(audio_frames)) {
            if (!engine::write_audio(*encoder, test::tone(audio_frames, 720)))
                return 1;
            audio_frames += 720;
        }
    }
}
