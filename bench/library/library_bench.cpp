// Lists 8 one-minute 1080p recordings the way the Recent menu does (length and thumbnail of
// each) and does the same with the command-line tools (`ffprobe` for the length, `ffmpeg
// -frames:v 1 -vf scale` for a 144-pixel picture), then prints the ratio of their wall-clock
// times. "Cold" is a listing whose files are new to the program (each round gives them a new
// modification time); "warm" lists them again unchanged. The files are in the page cache for
// both sides.
//
//     vexlo_bench_library <scratch folder> [rounds]
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "common/support.hpp"
#include "review/library.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;

void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
    const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: vexlo_bench_library <scratch folder> [rounds]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path folder = dir / "Videos";
    fs::create_directories(folder);
    const fs::path source = dir / "source.mp4";
    if (!bench::make_recording_like(source, 60, "veryfast")) {
        fmt::print(stderr, "couldn't make the source with ffmpeg\n");
        return 1;
    }
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(folder / fmt::format("Recording {}.mp4", i + 1));
        if (!fs::exists(files.back()))
            fs::copy_file(source, files.back());
        std::ifstream warm(files.back(), std::ios::binary); // both sides read them from the page cache
        std::vector<char> buffer(1 << 20);
        while (warm.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            ;
    }

    std::vector<double> cold, warm, theirs;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kFiles; ++i)
            set_mtime(files[i], 1'700'000'000 + r * 100 + i);
        auto t0 = Clock::now();
        const auto items = vexlo::review::list_recent(folder);
        cold.push_back(seconds_since(t0));
        if (items.size() != kFiles || !std::all_of(items.begin(), items.end(), [](const auto& item) {
                return item.thumb && item.seconds;
            })) {
            fmt::print(stderr, "the listing misses a recording, a length or a picture\n");
            return 1;
        }
        t0 = Clock::now();
        (void)vexlo::review::list_recent(folder);
        warm.push_back(seconds_since(t0));

        t0 = Clock::now();
        for (const auto& file : files) {
            if (!bench::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                             file.string()},
                            true) ||
                !bench::run({"ffmpeg", "-v", "error", "-i", file.string(), "-an", "-frames:v", "1", "-vf",
                             "scale=144:-2", "-f", "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null"},
                            true)) {
                fmt::print(stderr, "ffprobe or ffmpeg failed\n");
                return 1;
            }
        }
        theirs.push_back(seconds_since(t0));
    }
    const double c = bench::median(cold), w = bench::median(warm), t = bench::median(theirs);
    fmt::print("list_recent over {} one-minute 1080p recordings, median of {} rounds\n", kFiles, rounds);
    fmt::print("vexlo cold: {:.1f} ms   warm: {:.1f} ms   ffprobe + ffmpeg: {:.1f} ms\n", c * 1000, w * 1000,
               t * 1000);
    fmt::print("ratio cold: {:.2f} (target <= 0.5)   warm: {:.1f} ms (target < 50 ms)\n", c / t, w * 1000);
    return 0;
}
