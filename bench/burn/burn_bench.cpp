// Burns a transcript into a 60-second 1080p30 recording with the program's caption burn-in and
// with the ffmpeg command line (`-vf subtitles=<the same .srt>`), both encoding with libx264 at
// the settings of a recording of that size (veryfast, High, 8 Mbit/s constant rate, no B-frames,
// a key frame a second, the same x264 options and threads) and AAC at 192 kbit/s, and prints the
// ratio of the processor time each used (median of the rounds).
//
//     vexlo_bench_burn <scratch folder> [rounds]
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "engine/encoder.hpp"
#include "engine/encoder_config.hpp"
#include "review/burn.hpp"
#include "review/transcript.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::review::Line;

constexpr int kSeconds = 60;

// A line every 2.5 s, shown for 2 s: a minute of talk.
std::vector<Line> talk() {
    const char* words[] = {"So here is the window where the recording starts,",
                           "and this is the part of the screen we keep an eye on.",
                           "Each caption comes from the transcript beside the file,",
                           "drawn into the picture as the video plays."};
    std::vector<Line> lines;
    for (int i = 0; i * 2.5 < kSeconds; ++i)
        lines.push_back({i * 2.5, i * 2.5 + 2.0, words[i % 4]});
    return lines;
}

// The recording encoder's threads for 1080p at 30 fps (see platform/media/mp4_writer.cpp).
int x264_threads() {
    return static_cast<int>(std::clamp(4u, 2u, std::max(2u, std::thread::hardware_concurrency())));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: vexlo_bench_burn <scratch folder> [rounds]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    fs::create_directories(dir);
    const fs::path source = dir / "source.mp4";
    if (!bench::make_recording_like(source, kSeconds, "veryfast", {"-avoid_negative_ts", "disabled"})) {
        fmt::print(stderr, "couldn't make the source with ffmpeg\n");
        return 1;
    }
    const std::vector<Line> lines = talk();
    if (!vexlo::review::write_transcript(source, lines)) {
        fmt::print(stderr, "couldn't write the transcript\n");
        return 1;
    }
    const fs::path srt = vexlo::review::srt_path(source);

    const auto config =
        vexlo::engine::encoder_config({1920, 1080}, {}, vexlo::engine::FileSize::Balanced, 30, false, true);
    const auto settings = vexlo::engine::mp4_settings(config, 0);
    const std::string rate = fmt::format("{}", config.bitrate);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        const fs::path a = dir / "ours.mp4", b = dir / "theirs.mp4";
        fs::remove(a);
        fs::remove(b);
        const double before = bench::own_cpu_seconds();
        auto done =
            vexlo::review::burn_captions({.source = source,
                                          .target = a,
                                          .lines = lines,
                                          .start = 0,
                                          .end = kSeconds,
                                          .style = {.scale = 0.045f},
                                          .encoder = [&](vexlo::Size, std::uint32_t) { return settings; }});
        const double used = bench::own_cpu_seconds() - before;
        if (!done) {
            fmt::print(stderr, "burn failed: {}\n", done.error());
            return 1;
        }
        // Fontsize 13 on libass's 288-line canvas is our 4.5 % of the picture height.
        std::vector<std::string> args = {
            "ffmpeg",
            "-v",
            "error",
            "-y",
            "-i",
            source.string(),
            "-vf",
            fmt::format("subtitles=filename={}:force_style='FontName=Noto Sans,Fontsize=13,BorderStyle=3'",
                        srt.string())};
        const auto x264 = bench::x264_at_rate(rate);
        args.insert(args.end(), x264.begin(), x264.end());
        args.insert(args.end(), {"-pix_fmt",
                                 "yuv420p",
                                 "-bf",
                                 "0",
                                 "-g",
                                 "60",
                                 "-forced-idr",
                                 "1",
                                 "-force_key_frames",
                                 "expr:gte(t,n_forced)",
                                 "-x264-params",
                                 "scenecut=0:rc-lookahead=0:sync-lookahead=0:sliced-threads=1",
                                 "-threads:v",
                                 fmt::format("{}", x264_threads()),
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "192k",
                                 "-ar",
                                 "48000",
                                 "-ac",
                                 "2",
                                 "-movflags",
                                 "frag_keyframe+empty_moov+default_base_moof",
                                 b.string()});
        const double reference = bench::ffmpeg_cpu_seconds(std::move(args));
        ours.push_back(used);
        theirs.push_back(reference);
        fmt::print("round {}: vexlo {:.2f} s, ffmpeg {:.2f} s of processor time\n", r + 1, used, reference);
    }
    const double o = bench::median(ours), t = bench::median(theirs);
    fmt::print("captions burnt into a {}-second 1080p30 recording, median of {} rounds\n", kSeconds, rounds);
    fmt::print("vexlo burn: {:.2f} s   ffmpeg -vf subtitles: {:.2f} s   ratio: {:.2f} (target <= 1.2)\n", o,
               t, o / t);
    return 0;
}
