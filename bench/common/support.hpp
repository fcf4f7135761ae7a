#pragma once
// What the benchmarks share: running a tool, making a source file like the program's
// recordings, and the median of the rounds.
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

// Runs a program found on PATH and waits for it; true when it exited with 0. `quiet` sends its
// standard output to /dev/null.
inline bool run(std::vector<std::string> argv, bool quiet = false) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program like run() and answers the processor time it used (user and system, all its
// threads), or none when it didn't exit with 0.
inline std::optional<double> run_cpu_seconds(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time ffmpeg used to run with `argv`; a failed ffmpeg ends the benchmark.
inline double ffmpeg_cpu_seconds(std::vector<std::string> argv) {
    auto used = run_cpu_seconds(std::move(argv));
    if (!used) {
        fmt::print(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return *used;
}

// The processor time this process has used so far, all threads.
inline double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ffmpeg's output options for libx264 as the program's recording encoder sets it at a constant
// `rate` in bit/s: veryfast, High, the rate its own ceiling and buffer.
inline std::vector<std::string> x264_at_rate(const std::string& rate) {
    return {"-c:v", "libx264", "-preset",  "veryfast", "-profile:v", "high",
            "-b:v", rate,      "-maxrate", rate,       "-bufsize",   rate};
}

// A 1080p30 file of `seconds` like the program's recordings (a key frame every second, no
// B-frames, AAC, fragmented), made once; `extra` goes before the output options.
inline bool make_recording_like(const std::filesystem::path& source, int seconds, const std::string& preset,
                                const std::vector<std::string>& extra = {}) {
    if (std::filesystem::exists(source))
        return true;
    fmt::print("making the {}-second 1080p source (once)...\n", seconds);
    const std::filesystem::path part = std::filesystem::path(source).replace_extension("part.mp4");
    std::vector<std::string> args = {"ffmpeg",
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
                                     std::to_string(seconds),
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     preset,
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
                                     "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov+default_base_moof", part.string()});
    if (!run(std::move(args)))
        return false;
    std::filesystem::rename(part, source);
    return true;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace bench
