// Writes a recording the way a capture session does (640 × 360 at 30 fps with sound, through the
// program's encoder) and, when asked, a trimmed copy of it, so that page tests can play the
// program's own files.
//
//     vexlo_write_recording <recording.mp4> <seconds> [<trimmed.mp4> <start> <end>]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/encoder.hpp"
#include "media_check.hpp"
#include "review/trim.hpp"

int main(int argc, char** argv) {
    using namespace vexlo;
    if (argc != 3 && argc != 6)
        return 2;
    const engine::MediaTime length = static_cast<engine::MediaTime>(std::atof(argv[2]) * 1e7);
    const engine::MediaTime frame = engine::units_per_second / 30;
    auto config = engine::encoder_config({640, 360}, {}, engine::FileSize::Balanced, 30, false, true);
    auto encoder = engine::open_encoder(argv[1], config, 0);
    if (!encoder) {
        std::fprintf(stderr, "%s\n", encoder.error().c_str());
        return 1;
    }
    std::uint64_t audio_frames = 0;
    for (int i = 0; i * frame < length; ++i) {
        const engine::MediaTime t = i * frame;
        const engine::MediaTime duration = std::min(frame, length - t);
        auto picture = test::moving(640, 360, i);
        if (!engine::write_video_frame(*encoder, picture.view(), t, duration))
            return 1;
        while (engine::audio_frame_at(t + duration) > static_cast<std::int64_t>(audio_frames)) {
            if (!engine::write_audio(*encoder, test::tone(audio_frames, 720)))
                return 1;
            audio_frames += 720;
        }
    }
    if (auto done = engine::finish_encoder(std::move(*encoder)); !done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    if (argc == 6) {
        auto trimmed = review::trim_recording({argv[1], argv[3], std::atof(argv[4]), std::atof(argv[5])});
        if (!trimmed) {
            std::fprintf(stderr, "%s\n", trimmed.error().c_str());
            return 1;
        }
    }
    return 0;
}
