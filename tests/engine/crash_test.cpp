// A recording whose process is killed outright still plays up to its last fragment.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "media_check.hpp"

namespace vexlo::engine {
namespace {

TEST(CrashSafety, KilledWriterLeavesAFileThatPlaysToThreeSeconds) {
    auto path = test::scratch_dir("crash") / "killed.mp4";
    std::string file = path.string();
    char* argv[] = {const_cast<char*>(VEXLO_RECORD_CHILD), file.data(), nullptr};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, VEXLO_RECORD_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // Killed once 5 s have been handed to the encoder (on a busy machine that is later than 5 s
    // after the start): the fragments up to 4 s are complete by then.
    int seconds_started = 0;
    char c = 0;
    pollfd fd{out[0], POLLIN, 0};
    while (seconds_started < 6 && poll(&fd, 1, 20'000) > 0 && read(out[0], &c, 1) == 1)
        seconds_started += c == '\n';
    close(out[0]);
    ASSERT_EQ(seconds_started, 6) << "the writer stopped writing";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the writer ended before it was killed";
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto decoded = test::decode_all(path);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.video_codec, "h264");
    EXPECT_GE(decoded.last_video_s, 3.0);
    EXPECT_GE(decoded.video_frames, 90);
    auto probe = test::ffprobe(path);
    EXPECT_EQ(probe["streams"].size(), 2u) << probe.dump();
    // Its header, with no length in it, still reads in GStreamer.
    EXPECT_GT(test::discoverer_seconds(path), 0);
}

} // namespace
} // namespace vexlo::engine
