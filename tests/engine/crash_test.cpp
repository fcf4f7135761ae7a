// A recording whose process is killed outright still plays up to its last fragment.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "media_check.hpp"

namespace vexlo::engine {
namespace {

TEST(CrashSafety, KilledWriterLeavesAFileThatPlaysToThreeSeconds) {
    auto path = test::scratch_dir("crash") / "killed.mp4";
    std::string file = path.string();
    char* argv[] = {const_cast<char*>(VEXLO_RECORD_CHILD), file.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, VEXLO_RECORD_CHILD, nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::seconds(5));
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
}

} // namespace
} // namespace vexlo::engine
