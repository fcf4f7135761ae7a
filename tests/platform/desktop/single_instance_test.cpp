#include "platform/desktop/single_instance.hpp"

#include "scratch.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexlo::platform::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Received {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override { m_dir = test::scratch_dir("single-instance"); }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path sock() const { return m_dir / "app.sock"; }

    sockaddr_un sock_address() const {
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        std::strcpy(address.sun_path, sock().c_str());
        return address;
    }

    // What a primary that died leaves: a socket file nobody listens on.
    void leave_stale_socket() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = sock_address();
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }

    // Becomes the primary in this process; hand-overs are collected in m_received.
    void become_primary() {
        auto role = SingleInstance::acquire(m_dir, "app", {}, "/",
                                            [this](std::vector<std::string> args, std::string cwd) {
                                                if (m_at_hand_over)
                                                    m_at_hand_over();
                                                m_received.push_back({std::move(args), std::move(cwd)});
                                            });
        ASSERT_TRUE(role) << role.error();
        ASSERT_EQ(*role, SingleInstance::Role::Primary);
    }

    // Runs `child` in a forked process while this one runs the main loop; returns its exit code.
    template <typename F> int run_child(F child) {
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(child());
        int status = 0;
        auto give_up = Clock::now() + 60s;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > give_up) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            g_main_context_iteration(nullptr, FALSE);
            ::usleep(5000);
        }
        // The primary answers before it runs the callback, so let it finish that iteration.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A second launch in a child: 0 when it handed over as a secondary.
    int launch_secondary(const std::vector<std::string>& args, const std::string& cwd) {
        return run_child([&] {
            auto role = SingleInstance::acquire(m_dir, "app", args, cwd, [](auto, auto) {});
            return role && *role == SingleInstance::Role::Secondary ? 0 : 1;
        });
    }

    fs::path m_dir;
    std::vector<Received> m_received;
    std::function<void()> m_at_hand_over; // runs as each hand-over arrives, before it is kept
};

// Whether the primary has closed its end of `fd`.
bool closed_by_peer(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    char byte = 0;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) == 0;
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOverArgsAndCwd) {
    become_primary();
    std::vector<std::string> args = {"--tray", "a file.mp4", "Vidéos/ü", "", "{\"args\":[]}"};
    ASSERT_EQ(launch_secondary(args, "/home/some one/Übung"), 0);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].args, args);
    EXPECT_EQ(m_received[0].cwd, "/home/some one/Übung");

    // The primary keeps serving.
    ASSERT_EQ(launch_secondary({"again"}, "/"), 0);
    ASSERT_EQ(m_received.size(), 2u);
    EXPECT_EQ(m_received[1].args, std::vector<std::string>{"again"});
}

// A runtime folder whose path is longer than a socket address holds (a deep home with no runtime
// folder of the session's) still makes one instance that a second launch hands over to.
TEST_F(SingleInstanceTest, ARuntimeFolderWithALongPathStillHandsOver) {
    const fs::path base = m_dir;
    m_dir = base / std::string(80, 'd') / std::string(80, 'e');
    fs::create_directories(m_dir);
    become_primary();
    EXPECT_EQ(launch_secondary({"long"}, "/"), 0);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].args, std::vector<std::string>{"long"});
    m_dir = base;
}

// A socket file left behind by a primary that died must not stop the next one.
TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced) {
    leave_stale_socket();

    become_primary();
    ASSERT_EQ(launch_secondary({"x"}, "/"), 0);
    ASSERT_EQ(m_received.size(), 1u);
}

// A link at the lock file's name is refused in a sentence and never creates the file it points at.
TEST_F(SingleInstanceTest, ALinkAtTheLockIsNotFollowed) {
    auto target = m_dir / "elsewhere";
    fs::create_symlink(target, m_dir / "app.lock");
    auto role = SingleInstance::acquire(m_dir, "app", {}, "/", [](auto, auto) {});
    ASSERT_FALSE(role);
    EXPECT_FALSE(role.error().empty());
    EXPECT_FALSE(fs::exists(target));
}

// The lock is held but nobody answers on the socket: a sentence, no hang.
TEST_F(SingleInstanceTest, UnansweredLockGivesAnErrorSoon) {
    int lock = ::open((m_dir / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    for (bool stale_socket : {false, true}) {
        SCOPED_TRACE(stale_socket ? "stale socket file" : "no socket file");
        if (stale_socket)
            leave_stale_socket();
        auto start = Clock::now();
        auto role = SingleInstance::acquire(m_dir, "app", {"x"}, "/", [](auto, auto) {});
        EXPECT_LT(Clock::now() - start, 60s) << "a hang";
        ASSERT_FALSE(role);
        EXPECT_FALSE(role.error().empty());
    }
    ::close(lock);
}

// Peers the primary must turn away without calling back, and without stalling its loop.
TEST_F(SingleInstanceTest, BadPeersAreRefused) {
    struct Case {
        const char* name;
        std::optional<std::string> payload; // nullopt: connect and then stay silent
        bool other_user = false;
    };
    const std::string valid = R"({"args":["x"],"cwd":"/"})";
    const std::vector<Case> cases = {
        {"not json", "hello"},
        {"wrong types", R"({"args":"x","cwd":1})"},
        {"argument not text", R"({"args":[1],"cwd":"/"})"},
        {"oversized", R"({"args":[")" + std::string(200 * 1024, 'a') + R"("],"cwd":"/"})"},
        {"silent peer", std::nullopt},
        {"another user", valid, true},
    };
    become_primary();
    // Let another user reach the socket, so that only the credential check stands in the way.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sock().c_str(), 0666), 0);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_user && ::getuid() != 0) {
            std::cerr << "skipping \"another user\": needs root\n";
            continue;
        }
        // Child exit codes: 0 refused (closed without the acknowledgement), 1 acknowledged,
        // 2 the primary kept it waiting past any deadline, 3 could not connect.
        int code = run_child([&] {
            sockaddr_un address = sock_address();
            if (c.other_user) {
                // The folders above ours are private to the test run: reach the socket through
                // a handle to its folder, opened before giving up root.
                int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY);
                std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/app.sock", dir);
                if (dir < 0 || ::setuid(65534) != 0)
                    return 3;
            }
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return 3;
            if (c.payload) {
                // The primary may close mid-write on an oversized message.
                (void)::send(fd, c.payload->data(), c.payload->size(), MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
            }
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 60'000) != 1)
                return 2;
            char byte = 0;
            return ::recv(fd, &byte, 1, 0) == 1 ? 1 : 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(m_received.empty());
    }

    ASSERT_EQ(launch_secondary({"after"}, "/"), 0);
    ASSERT_EQ(m_received.size(), 1u);
}

// Peers that connect and send nothing must neither hold up a real launch nor keep their
// connections for good; more of them than the primary keeps open must not lock a launch out.
// A primary that waited on a silent peer would serve the launch only once that peer's deadline
// had passed and it was dropped: the launch comes while the idle peers it still keeps are open.
TEST_F(SingleInstanceTest, IdlePeersNeitherStallNorLockOutALaunch) {
    become_primary();
    std::vector<int> idle;
    std::size_t open_at_launch = 0;
    m_at_hand_over = [&] {
        open_at_launch = static_cast<std::size_t>(
            std::count_if(idle.begin(), idle.end(), [](int fd) { return !closed_by_peer(fd); }));
    };
    for (std::size_t idle_count : {4u, 40u}) {
        SCOPED_TRACE(idle_count);
        m_received.clear();
        idle.clear();
        for (std::size_t i = 0; i < idle_count; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_un address = sock_address();
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            idle.push_back(fd);
            // Let the primary accept now and then, as its loop would, so the backlog never fills.
            if (i % 4 == 3)
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
        }
        ASSERT_EQ(launch_secondary({"busy"}, "/"), 0);
        ASSERT_EQ(m_received.size(), 1u);
        // All of a few; of many, those the primary keeps beside the launch.
        if (idle_count < 10)
            EXPECT_EQ(open_at_launch, idle_count);
        else
            EXPECT_GT(open_at_launch, 0u);

        // Each idle peer is closed once its deadline has passed.
        auto give_up = Clock::now() + 60s;
        size_t closed = 0;
        while (closed < idle.size() && Clock::now() < give_up) {
            g_main_context_iteration(nullptr, FALSE);
            ::usleep(5000);
            closed = static_cast<size_t>(std::count_if(idle.begin(), idle.end(), closed_by_peer));
        }
        EXPECT_EQ(closed, idle.size());
        for (int fd : idle)
            ::close(fd);
    }
}

// Any process of this user can connect without end: a flood of connections that come to
// nothing is logged once, not once per connection, and a real launch still gets through.
TEST_F(SingleInstanceTest, AConnectionFloodIsLoggedOnce) {
    become_primary();
    const fs::path log = m_dir / "log.txt";
    const int saved_stderr = ::dup(STDERR_FILENO);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log_fd, 0);
    ::dup2(log_fd, STDERR_FILENO);
    ::close(log_fd);
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = sock_address();
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // an empty hand-over
        if (i % 4 == 3)
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
    }
    const int launched = launch_secondary({"after the flood"}, "/");
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    ASSERT_EQ(launched, 0);
    ASSERT_EQ(m_received.size(), 1u);

    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += line.find("ignored an unreadable hand-over") != std::string::npos;
    // One burst, so one line; only a machine that stalled for seconds mid-flood could split it.
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 3) << "one line per connection would be " << kFlood;
}

} // namespace
} // namespace vexlo::platform::desktop
