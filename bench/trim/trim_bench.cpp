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

#include "common/support.hpp"
#include "review/trim.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kStart = 300.3;
constexpr double kEnd = 360;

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
    if (!bench::make_recording_like(source, 600, "ultrafast", {"-avoid_negative_ts", "disabled"})) {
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
        if (!bench::run({"ffmpeg", "-v", "error", "-y", "-ss", fmt::format("{}", kStart), "-to",
                         fmt::format("{}", kEnd), "-i", source.string(), "-c", "copy", b.string()})) {
            fmt::print(stderr, "ffmpeg failed\n");
            return 1;
        }
        auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double o = bench::median(ours), t = bench::median(theirs);
    fmt::print("trim {} s to {} s of a 10-minute 1080p recording, median of {} rounds\n", kStart, kEnd,
               rounds);
    fmt::print("vexlo trim: {:.3f} s   ffmpeg -c copy: {:.3f} s   ratio: {:.2f} (target <= 1.1)\n", o, t,
               o / t);
    return 0;
}
