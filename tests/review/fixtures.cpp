/*
 * Builds small recordings for tests by running ffmpeg and reads files back through ffprobe, both
 * started by run(), which hands back what the program printed. A recording is encoded on the first
 * request for its settings, kept in a scratch folder, and copied to the caller's path from then
 * on. That store lives as long as the process and is guarded by a mutex. The remaining helpers
 * read, write and list plain files for the tests to compare.
 */
#include "fixtures.hpp"

#include "scratch.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexlo::test {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
    return scratch_dir("review-" + name);
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a caller sets the file's time or size is read.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> run(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 stays open in the child, while both original pipe ends close on
    // exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<char*> args;
    // These pointers borrow the strings in `argv`, which must hold at least the program name.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[65536];
    // Reading ends only once no write end is open, so the parent's own had to be closed first.
    // Draining the pipe before waiting matters too: a child with more output than the pipe holds
    // would block and never exit.
    for (ssize_t n; rc == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

std::vector<std::string> test_inputs(const RecordingSpec& spec) {
    std::vector<std::string> argv;
    if (spec.video)
        argv.insert(argv.end(), {"-f", "lavfi", "-i", fmt::format("testsrc2=size={}:rate=30", spec.size)});
    if (spec.audio)
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 fmt::format("sine=frequency=1000:sample_rate={}", spec.sample_rate)});
    return argv;
}

void make_recording(const fs::path& path, const RecordingSpec& spec) {
    static std::mutex lock;
    static std::map<std::string, fs::path> made;
    const std::string key = fmt::format("{}-{}-{}-{}-{}-{}-{}", spec.seconds, spec.video, spec.audio,
                                        spec.sample_rate, spec.channels, spec.size, spec.key_lag);
    std::scoped_lock guard(lock);
    auto it = made.find(key);
    if (it == made.end()) {
        const fs::path file = scratch(fmt::format("fixture-{}-{}", ::getpid(), key)) / "fixture.mp4";
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        const auto inputs = test_inputs(spec);
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        // Placed after the inputs, this limits the output; the generated sources have no end of
        // their own.
        argv.insert(argv.end(), {"-t", fmt::format("{}", spec.seconds)});
        // Frame N is shown at N/30 seconds, plus the lag for all but frame 0. With a lag of
        // 0.0098, frame 30 lands at 1.0098, or 10098000 ticks of the fine time base, which the
        // encoder and track share so that the lag isn't rounded to whole frames.
        if (spec.video && spec.key_lag > 0)
            argv.insert(argv.end(),
                        {"-vf", fmt::format("settb=1/10000000,setpts=N/30/TB+gt(N\\,0)*{}/TB", spec.key_lag),
                         "-fps_mode", "passthrough", "-enc_time_base", "1/10000000", "-video_track_timescale",
                         "10000000"});
        // The expression forces a key frame at the first picture at or past each whole second:
        // with that lag frame 29 is at 0.9765, so frame 30 is chosen.
        if (spec.video)
            argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf",
                                     "0", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
                                     "-force_key_frames", "expr:gte(t,n_forced)"});
        if (spec.audio)
            argv.insert(argv.end(), {"-c:a", "aac", "-ac", fmt::format("{}", spec.channels)});
        // Kept as encoded: shifting every stream by the sound's priming would move the key frames
        // off the whole seconds.
        argv.insert(argv.end(), {"-avoid_negative_ts", "disabled", "-movflags",
                                 "frag_keyframe+empty_moov+default_base_moof", file.string()});
        if (!run(argv))
            throw std::runtime_error("ffmpeg could not make the fixture " + key);
        // Stored only after success, so a failed encode is tried again on the next call.
        it = made.emplace(key, file).first;
    }
    fs::create_directories(path.parent_path());
    // Each caller gets its own copy and may overwrite it without changing the stored one.
    fs::copy_file(it->second, path, fs::copy_options::overwrite_existing);
}

nlohmann::json probe(const fs::path& file, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"ffprobe", "-v", "error", "-print_format", "json"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    auto out = run(argv);
    if (!out)
        return nlohmann::json::object();
    // With exceptions off, bad JSON comes back as a discarded value, which becomes the same empty
    // object as a failed run.
    auto json = nlohmann::json::parse(*out, nullptr, false);
    return json.is_discarded() ? nlohmann::json::object() : json;
}

} // namespace vexlo::test
