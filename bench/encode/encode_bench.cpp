// Encodes the same 600 pictures of 1920 × 1080 BGRx (a moving synthetic pattern) through the
// program's Encoder and through the ffmpeg command line with the same encoder, preset, bitrate
// and key-frame rule, and prints the ratio of CPU times and of output sizes.
//
//     vexlo_bench_encode <scratch folder> [rounds]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

#include "common/support.hpp"
#include "engine/encoder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;
constexpr int frames = 600;
constexpr int distinct = 30; // the pattern repeats every second; both sides read the same pictures
constexpr std::uint32_t fps = 30;

// Bars that slide right, a square that moves down, and a little texture, so every picture differs.
std::vector<std::uint8_t> picture(int index) {
    std::vector<std::uint8_t> p(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = &p[(std::size_t{y} * width + x) * 4];
            std::uint32_t bar = ((x + static_cast<std::uint32_t>(index) * 16) / 120) % 8;
            bool square = x / 200 == 4 && (y + 1080 - static_cast<std::uint32_t>(index) * 12) % 1080 < 200;
            px[0] = static_cast<std::uint8_t>(square ? 255 : (bar & 1) * 200 + (x ^ y) % 16);
            px[1] = static_cast<std::uint8_t>(square ? 255 : (bar & 2) * 100 + y % 32);
            px[2] = static_cast<std::uint8_t>(square ? 40 : (bar & 4) * 50 + x % 24);
        }
    }
    return p;
}

// CPU seconds of the program's encoder writing `out`.
double encode_with_encoder(const std::vector<std::vector<std::uint8_t>>& pictures, const fs::path& out) {
    auto config = engine::encoder_config({width, height}, {}, engine::FileSize::Balanced, fps, false, false);
    double before = bench::own_cpu_seconds();
    auto encoder = engine::open_encoder(out, config, 0);
    if (!encoder) {
        fmt::print(stderr, "encoder: {}\n", encoder.error());
        std::exit(1);
    }
    for (int i = 0; i < frames; ++i) {
        const auto& p = pictures[static_cast<std::size_t>(i % distinct)];
        PixelView frame{p.data(), width, height, width * 4};
        if (auto ok = engine::write_video_frame(*encoder, frame, i * engine::units_per_second / fps,
                                                engine::units_per_second / fps);
            !ok) {
            fmt::print(stderr, "encoder: {}\n", ok.error());
            std::exit(1);
        }
    }
    if (auto ok = engine::finish_encoder(std::move(*encoder)); !ok) {
        fmt::print(stderr, "encoder: {}\n", ok.error());
        std::exit(1);
    }
    return bench::own_cpu_seconds() - before;
}

// CPU seconds of `ffmpeg` (user and system, its threads included) writing `out`.
double encode_with_ffmpeg(const fs::path& raw, const fs::path& out, std::uint32_t bitrate) {
    std::string rate = std::to_string(bitrate);
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "bgr0",
                                     "-s",
                                     fmt::format("{}x{}", width, height),
                                     "-framerate",
                                     std::to_string(fps),
                                     "-stream_loop",
                                     std::to_string(frames / distinct - 1),
                                     "-i",
                                     raw.string(),
                                     "-frames:v",
                                     std::to_string(frames),
                                     "-vf",
                                     "scale=out_color_matrix=bt709:out_range=tv:flags=bilinear",
                                     "-pix_fmt",
                                     "yuv420p"};
    const auto x264 = bench::x264_at_rate(rate);
    args.insert(args.end(), x264.begin(), x264.end());
    args.insert(args.end(), {"-g",
                             std::to_string(fps * 2),
                             "-bf",
                             "0",
                             "-x264-params",
                             "scenecut=0",
                             "-forced-idr",
                             "1",
                             "-force_key_frames",
                             "expr:gte(t,n_forced*1)",
                             "-color_primaries",
                             "bt709",
                             "-color_trc",
                             "bt709",
                             "-colorspace",
                             "bt709",
                             "-movflags",
                             "frag_keyframe+empty_moov+default_base_moof",
                             "-min_frag_duration",
                             "2000000",
                             out.string()});
    return bench::ffmpeg_cpu_seconds(std::move(args));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: {} <scratch folder> [rounds]\n", argv[0]);
        return 2;
    }
    fs::path dir = argv[1];
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    fs::create_directories(dir);

    std::vector<std::vector<std::uint8_t>> pictures;
    for (int i = 0; i < distinct; ++i)
        pictures.push_back(picture(i));
    fs::path raw = dir / "pictures.bgrx";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const auto& p : pictures)
            out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    auto bitrate =
        engine::encoder_config({width, height}, {}, engine::FileSize::Balanced, fps, false, false).bitrate;

    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(encode_with_encoder(pictures, dir / "encoder.mp4"));
        theirs.push_back(encode_with_ffmpeg(raw, dir / "ffmpeg.mp4", bitrate));
        ratios.push_back(ours.back() / theirs.back());
        fmt::print("round {}: Encoder {:.2f} s CPU, ffmpeg {:.2f} s CPU, ratio {:.3f}\n", round + 1,
                   ours.back(), theirs.back(), ratios.back());
    }
    auto our_size = fs::file_size(dir / "encoder.mp4");
    auto their_size = fs::file_size(dir / "ffmpeg.mp4");
    fmt::print("600 frames 1920x1080 BGRx, libx264 veryfast, {} bit/s\n", bitrate);
    fmt::print("CPU time ratio (Encoder / ffmpeg, median of {}): {:.3f}  (target <= 1.05)\n", rounds,
               bench::median(ratios));
    fmt::print("output size: Encoder {} bytes, ffmpeg {} bytes, ratio {:.3f}\n", our_size, their_size,
               static_cast<double>(our_size) / static_cast<double>(their_size));
    fs::remove(raw);
    return 0;
}
