// A recording whose process is killed outright still plays up to close to the moment it died.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "media_check.hpp"

namespace vexlo::engine {
namespace {

// Starts the writer on `path` and kills it once it has handed the encoder every picture up to
// `kill_ms` of the take (on a busy machine that is later than `kill_ms` after the start).
// Returns the time the last picture it handed over ends at, in seconds; -1 when it failed first.
// `ends` gets the time each picture it handed over ends at, in milliseconds.
double record_and_kill(const std::filesystem::path& path, int kill_ms, std::vector<int>* ends = nullptr) {
    std::string file = path.string();
    char* argv[] = {const_cast<char*>(VEXLO_RECORD_CHILD), file.data(), nullptr};
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    int spawned = posix_spawn(&child, VEXLO_RECORD_CHILD, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    int handed_ms = 0, line = 0;
    char c = 0;
    pollfd fd{out[0], POLLIN, 0};
    while (handed_ms < kill_ms && poll(&fd, 1, 20'000) > 0 && read(out[0], &c, 1) == 1) {
        if (c != '\n') {
            line = line * 10 + (c - '0');
            continue;
        }
        handed_ms = line;
        line = 0;
        if (ends)
            ends->push_back(handed_ms);
    }
    int status = 0;
    bool running = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(out[0]);
    EXPECT_TRUE(running) << "the writer ended before it was killed";
    if (handed_ms < kill_ms)
        return -1;
    return handed_ms / 1000.0;
}

TEST(CrashSafety, KilledWriterLeavesAFileThatPlaysToThreeSeconds) {
    auto path = test::scratch_dir("crash") / "killed.mp4";
    std::vector<int> ends;
    ASSERT_GT(record_and_kill(path, 5000, &ends), 0) << "the writer stopped writing";

    auto decoded = test::decode_all(path);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.video_codec, "h264");
    EXPECT_GE(decoded.last_video_s, 3.0);
    // Every picture handed over in those 3 s is there: 90 of them, fewer and each standing for
    // longer when a busy machine held the writer up.
    const auto handed = std::count_if(ends.begin(), ends.end(), [](int end) { return end <= 3000; });
    EXPECT_GE(decoded.video_frames, handed);
    auto probe = test::ffprobe(path);
    EXPECT_EQ(probe["streams"].size(), 2u) << probe.dump();
    // Its header, with no length in it, still reads in GStreamer.
    EXPECT_GT(test::discoverer_seconds(path), 0);
}

// Wherever in a second the writer dies, the file keeps all but at most its last 2 s. The points
// just after an even second are where whole fragments of 2 s would lose more.
TEST(CrashSafety, KilledBusyTakeLosesAtMostTwoSeconds) {
    auto dir = test::scratch_dir("crash-window");
    for (int kill_ms : {4'150, 7'500, 10'150}) {
        SCOPED_TRACE(testing::Message() << "killed at " << kill_ms << " ms");
        auto path = dir / (std::to_string(kill_ms) + ".mp4");
        double killed_s = record_and_kill(path, kill_ms);
        ASSERT_GT(killed_s, 0) << "the writer stopped writing";
        auto decoded = test::decode_all(path);
        EXPECT_EQ(decoded.errors, 0);
        double kept_s = decoded.last_video_s + 1.0 / 30;
        EXPECT_GE(kept_s, killed_s - 2.0) << "kept " << kept_s << " s";
        std::printf("killed at %.2f s: kept %.2f s, lost %.2f s\n", killed_s, kept_s, killed_s - kept_s);
    }
}

} // namespace
} // namespace vexlo::engine
