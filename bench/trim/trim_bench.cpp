// Trims the same minute out of a 10-minute 1080p recording with the program's trim and with the
// ffmpeg command line (`ffmpeg -ss S -to E -i source -c copy`), both copying without re-encoding,
// and prints the ratio of their wall-clock times (median of the rounds; the file is in the page
// cache for both).
//
//     vexlo_bench_trim <scratch folder> [rounds]
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "review/trim.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kStart = 300.3;
constexpr double kEnd = 360;

bool run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Like the program's recordings: key frame every second, no B-frames, AAC, fragmented.
bool make_source(const fs::path& source) {
    if (fs::exists(source))
        return true;
    fmt::print("making the 10-minute 1080p source (once)...\n");
    const fs::path part = fs::path(source).replace_extension("part.mp4");
    if (!run({"ffmpeg",
              "-v",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc2=size=1920x1080:rate=30",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440:sample_rate=48000",
              "-t",
              "600",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-b:v",
              "6M",
              "-pix_fmt",
              "yuv420p",
              "-bf",
              "0",
              "-g",
              "30",
              "-force_key_frames",
              "expr:gte(t,n_forced)",
              "-c:a",
              "aac",
              "-ac",
              "2",
              "-avoid_negative_ts",
              "disabled",
              "-movflags",
              "frag_keyframe+empty_moov+default_base_moof",
              part.string()}))
        return false;
    fs::rename(part, source);
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: vexlo_bench_trim <scratch folder> [rounds]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(dir);
    const fs::path source = dir / "source.mp4";
    if (!make_source(source)) {
        fmt::print(stderr, "couldn't make the source with ffmpeg\n");
        return 1;
    }
    {
        std::ifstream warm(source, std::ios::binary); // both sides read it from the page cache
        std::vector<char> buffer(1 << 20);
        while (warm.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        const fs::path a = dir / "ours.mp4", b = dir / "theirs.mp4";
        fs::remove(a);
        fs::remove(b);
        auto t0 = Clock::now();
        auto begun = vexlo::review::trim_recording({source, a, kStart, kEnd});
        auto t1 = Clock::now();
        if (!begun) {
            fmt::print(stderr, "trim failed: {}\n", begun.error());
            return 1;
        }
        if (!run({"ffmpeg", "-v", "error", "-y", "-ss", fmt::format("{}", kStart), "-to",
                  fmt::format("{}", kEnd), "-i", source.string(), "-c", "copy", b.string()})) {
            fmt::print(stderr, "ffmpeg failed\n");
            return 1;
        }
        auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double o = median(ours), t = median(theirs);
    fmt::print("trim {} s to {} s of a 10-minute 1080p recording, median of {} rounds\n", kStart, kEnd,
               rounds);
    fmt::print("vexlo trim: {:.3f} s   ffmpeg -c copy: {:.3f} s   ratio: {:.2f} (target <= 1.1)\n", o, t,
               o / t);
    return 0;
}
