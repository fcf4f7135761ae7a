// Encodes the same 600 pictures of 1920 × 1080 BGRx (a moving synthetic pattern) through the
// program's Encoder and through the ffmpeg command line with the same encoder options (preset,
// bitrate, threads, x264 parameters, key-frame rule), and prints the ratio of CPU times and of
// output sizes; besides it the ratio against the plain "-preset veryfast" command, at the same
// bitrate.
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

// The ffmpeg command that reads the raw pictures; output options follow.
std::vector<std::string> ffmpeg_input(const fs::path& raw) {
    return {"ffmpeg",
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
            std::to_string(frames)};
}

// ffmpeg with every encoder option the program's Encoder uses: preset, profile, rate, threads
// and x264 parameters, key frames on whole seconds, BT.709 conversion and tags, fragments.
std::vector<std::string> ffmpeg_like_encoder(const fs::path& raw, const fs::path& out,
                                             std::uint32_t bitrate) {
    std::string rate = std::to_string(bitrate);
    auto args = ffmpeg_input(raw);
    args.insert(args.end(),
                {"-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=bilinear", "-pix_fmt", "yuv420p"});
    const auto x264 = bench::x264_at_rate(rate);
    args.insert(args.end(), x264.begin(), x264.end());
    auto config = engine::encoder_config({width, height}, {}, engine::FileSize::Balanced, fps, false, false);
    auto options = platform::media::x264_options(engine::mp4_settings(config, 0));
    args.insert(args.end(), {"-threads",
                             std::to_string(options.threads),
                             "-g",
                             std::to_string(fps * 2),
                             "-bf",
                             "0",
                             "-x264-params",
                             options.params,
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
    return args;
}

// The command a user would type for the same pictures at the same rate: the preset and nothing else.
std::vector<std::string> ffmpeg_plain(const fs::path& raw, const fs::path& out, std::uint32_t bitrate) {
    auto args = ffmpeg_input(raw);
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-b:v", std::to_string(bitrate),
                             "-pix_fmt", "yuv420p", out.string()});
    return args;
}

std::string command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args)
        line += (line.empty() ? "" : " ") + a;
    return line;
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

    auto same = ffmpeg_like_encoder(raw, dir / "ffmpeg.mp4", bitrate);
    auto plain = ffmpeg_plain(raw, dir / "plain.mp4", bitrate);
    fmt::print("ffmpeg, the Encoder's options: {}\n", command_line(same));
    fmt::print("ffmpeg, plain: {}\n", command_line(plain));
    std::vector<double> ours, theirs, plains, ratios, plain_ratios;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(encode_with_encoder(pictures, dir / "encoder.mp4"));
        theirs.push_back(bench::ffmpeg_cpu_seconds(same));
        plains.push_back(bench::ffmpeg_cpu_seconds(plain));
        ratios.push_back(ours.back() / theirs.back());
        plain_ratios.push_back(ours.back() / plains.back());
        fmt::print(
            "round {}: Encoder {:.2f} s CPU, ffmpeg with its options {:.2f} s, plain ffmpeg {:.2f} s\n",
            round + 1, ours.back(), theirs.back(), plains.back());
    }
    auto our_size = fs::file_size(dir / "encoder.mp4");
    auto their_size = fs::file_size(dir / "ffmpeg.mp4");
    fmt::print("600 frames 1920x1080 BGRx, libx264 veryfast, {} bit/s\n", bitrate);
    fmt::print("CPU time ratio against plain -preset veryfast (median of {}): {:.3f}\n", rounds,
               bench::median(plain_ratios));
    fmt::print("output size: Encoder {} bytes, ffmpeg {} bytes, ratio {:.3f}\n", our_size, their_size,
               static_cast<double>(our_size) / static_cast<double>(their_size));
    fmt::print(
        "CPU time ratio (Encoder / ffmpeg with the same options, median of {}): {:.3f}  (target <= 1.05)\n",
        rounds, bench::median(ratios));
    fs::remove(raw);
    return 0;
}
