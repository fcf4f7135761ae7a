/*
 * Tests how the log file is opened at start, what goes into it, and which library messages get
 * through. Because opening the log redirects standard error, the tests that open one do so in
 * forked children, which report back through their exit status, a pipe or the log itself. The
 * parent then reads the file from a folder named after the test and the process id. Where two
 * launches overlap, pipes fix the order of their steps instead of sleeps.
 */
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/identity.hpp"
#include "base/log.hpp"
#include "log_lines.hpp"
#include "shell/log_file.hpp"

namespace fs = std::filesystem;
using vexlo::shell::LogOpened;

namespace {

// Clears the folder but doesn't create it, so a test can see open_log make it. Tests that need
// files there beforehand create it themselves.
fs::path fresh_dir(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("vexlo-log-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

// open_log takes over standard error, so it runs in a child process.
LogOpened open_log_in_child(const std::optional<fs::path>& dir) {
    pid_t pid = ::fork();
    // The enum value travels as the exit status. _exit skips the exit handlers and stream buffers
    // inherited from the test program, which would otherwise run or be written twice.
    if (pid == 0)
        ::_exit(static_cast<int>(vexlo::shell::open_log(dir)));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<LogOpened>(WEXITSTATUS(status));
}

// A file that isn't there reads as an empty string, so a caller can poll for a log before it
// exists.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(LogFile, SizeRuleAtStart) {
    struct Case {
        const char* name;
        std::optional<size_t> existing; // bytes already in log.txt; none for a missing file
        LogOpened expected;
        size_t kept; // bytes of the old content left before the banner
    };
    // The limit itself still fits: 1,000,000 bytes are kept and the banner follows them, while one
    // byte more empties the file first.
    const Case cases[] = {
        {"missing", std::nullopt, LogOpened::Continued, 0},
        {"at-limit", 1'000'000, LogOpened::Continued, 1'000'000},
        {"over-limit", 1'000'001, LogOpened::Emptied, 0},
    };
    const std::string banner_start = fmt::format("---- Vexlo {} started ", vexlo::kVersion);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = fresh_dir(c.name);
        if (c.existing) {
            fs::create_directories(dir);
            std::ofstream(dir / "log.txt", std::ios::binary) << std::string(*c.existing, 'x');
        }
        EXPECT_EQ(open_log_in_child(dir), c.expected);
        auto text = read(dir / "log.txt");
        // Stops here if old content is missing, as substr below throws when it starts past the
        // end.
        ASSERT_GE(text.size(), c.kept);
        // The old content is all "x" and the banner starts with "-", so the first other character
        // sits at the number of bytes kept: 1,000,000 at the limit, 0 in the other two cases.
        EXPECT_EQ(text.find_first_not_of('x'), c.kept);
        EXPECT_TRUE(text.substr(c.kept).starts_with(banner_start)) << text.substr(c.kept);
        EXPECT_TRUE(text.ends_with("\n"));
        if (!c.existing) { // a folder the log made itself is private
            EXPECT_EQ((fs::status(dir).permissions() & fs::perms::all), fs::perms::owner_all);
        }
        fs::remove_all(dir);
    }
}

TEST(LogFile, BannerIsZeroPadded) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 2, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
    EXPECT_EQ(vexlo::shell::banner(t),
              fmt::format("---- Vexlo {} started 2025-03-02 09:05:07", vexlo::kVersion));
}

TEST(LogFile, NoFolderOrUnwritableMeansNoLog) {
    EXPECT_EQ(open_log_in_child(std::nullopt), LogOpened::None);
    // /proc takes no new folders, not even from root, so this fails whichever user runs the tests.
    EXPECT_EQ(open_log_in_child(fs::path("/proc/vexlo-cannot-exist/Vexlo")), LogOpened::None);
}

// Only a regular file becomes the log: a link planted at its name is not written through, and a
// FIFO there neither blocks the start nor takes the lines. The log goes to a fresh name beside
// it, found again by the next start, and standard error says so once.
TEST(LogFile, PlantedLinkOrFifoLogsBesideIt) {
    auto dir = fresh_dir("planted");
    fs::create_directories(dir);
    const fs::path victim = dir / "victim.txt";
    std::ofstream(victim) << "precious";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    // Each kind fails differently if opened carelessly: the first link would change the victim,
    // the second would create made.txt, and a FIFO with no reader would block an open for writing.
    const Case cases[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"link to a missing file", [&](const fs::path& p) { fs::create_symlink(dir / "made.txt", p); }},
        {"FIFO", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    const std::string banner_start = fmt::format("---- Vexlo {} started ", vexlo::kVersion);
    // What a start leaves on its own standard error (a pipe here), and what it returns.
    auto start = [&] {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDERR_FILENO);
            ::_exit(static_cast<int>(vexlo::shell::open_log(dir)));
        }
        ::close(out[1]);
        // The loop ends only when no process holds the pipe's write end, hence the parent's close
        // above. Reading comes before waitpid, since a child facing a full pipe would never exit.
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return std::pair{static_cast<LogOpened>(WEXITSTATUS(status)), said};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Removing a link leaves its target alone, so the
        // victim survives to be checked again.
        for (const char* name : {"log.txt", "log-2.txt", "log-3.txt"})
            fs::remove(dir / name);
        c.plant(dir / "log.txt");
        // The first start creates log-2.txt. The second must find and continue it, not move on to
        // log-3.txt.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(fmt::format("start {}", run));
            auto [opened, said] = start();
            EXPECT_EQ(opened, LogOpened::Continued);
            // Comparing the whole output, not searching it, proves the notice comes once and
            // alone.
            EXPECT_EQ(vexlo::test::untimed(said),
                      fmt::format("log: log.txt in {} isn't a plain file, so the log is log-2.txt\n",
                                  dir.native()));
            const std::string text = read(dir / "log-2.txt");
            EXPECT_TRUE(text.starts_with(banner_start)) << text;
            // Searching from offset 1 skips the banner at the start, so a hit means a second
            // banner, which only the second start may add.
            EXPECT_EQ(text.find(banner_start, 1) != std::string::npos, run == 2) << text;
        }
        EXPECT_EQ(read(victim), "precious");
        EXPECT_FALSE(fs::exists(dir / "made.txt"));
        // The fresh name planted too: the next one along.
        fs::remove(dir / "log-2.txt");
        // log.txt is still planted, so both names are now taken and the log has to move on to
        // log-3.txt.
        c.plant(dir / "log-2.txt");
        EXPECT_EQ(start().first, LogOpened::Continued);
        EXPECT_TRUE(read(dir / "log-3.txt").starts_with(banner_start));
        EXPECT_EQ(read(victim), "precious");
    }
    fs::remove_all(dir);
}

// A second launch that empties the log must not leave a hole in the running instance's
// lines: both descriptors append.
TEST(LogFile, EmptiedLogStillAppends) {
    auto dir = fresh_dir("append");
    fs::create_directories(dir);
    std::ofstream(dir / "log.txt", std::ios::binary) << std::string(1'000'001, 'x');
    // Two pipes order the launches: `opened` tells the parent that the first has its log, and
    // `fds` tells the first that the second has emptied it.
    int fds[2];
    int opened[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::pipe(opened), 0);
    pid_t first = ::fork();
    if (first == 0) {
        vexlo::shell::open_log(dir);
        (void)!::write(opened[1], "o", 1);
        char go;
        (void)!::read(fds[0], &go, 1); // wait until the second launch has emptied the file
        vexlo::log_text("first: after");
        ::_exit(0);
    }
    char first_opened;
    // Without this wait the "y" bytes could land before the first launch opens the file, and that
    // launch would empty them itself.
    ASSERT_EQ(::read(opened[0], &first_opened, 1), 1); // the first launch has its log
    // The first launch emptied the file, so it has to grow past the limit again for the second to
    // do the same.
    std::ofstream(dir / "log.txt", std::ios::binary | std::ios::app) << std::string(1'000'001, 'y');
    EXPECT_EQ(open_log_in_child(dir), LogOpened::Emptied);
    (void)!::write(fds[1], "g", 1);
    ::waitpid(first, nullptr, 0);
    auto text = read(dir / "log.txt");
    // A descriptor writing at an old offset beyond the end of a shortened file leaves a gap that
    // reads back as NUL bytes.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_TRUE(text.starts_with("---- Vexlo")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("first: after\n"));
    fs::remove_all(dir);
}

TEST(LibraryOutput, OnlyWarningsOnceEachKind) {
    // One sieve serves all the rows, so their order matters: a repeat is dropped because its twin
    // came earlier. The twins differ only in process id, time or pointer, which don't make a new
    // kind. Message and debug lines and empty ones are dropped even the first time.
    vexlo::shell::LibraryOutput sieve;
    struct Case {
        const char* line;
        bool kept;
    } cases[] = {
        {"(WebKitWebProcess:4711): GLib-GObject-WARNING **: 10:01:02.345: invalid cast from 'A' to 'B'",
         true},
        {"(WebKitWebProcess:4799): GLib-GObject-WARNING **: 10:05:09.001: invalid cast from 'A' to 'B'",
         false},
        {"libEGL warning: DRI2: failed to authenticate", true},
        {"0:00:01.234567890 12345 0x55d0c0 WARN  basesrc gstbasesrc.c:3127:gst_base_src_loop: error: "
         "Internal data stream error.",
         true},
        {"0:00:02.000000001 12346 0x55d0ff WARN  basesrc gstbasesrc.c:3127:gst_base_src_loop: error: "
         "Internal data stream error.",
         false},
        {"(vexlo:55): Gtk-CRITICAL **: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed", true},
        {"GStreamer-Message: 10:01:02.345: playing", false},
        {"** (WebKitWebProcess:4711): DEBUG: 10:01:02: loaded a page", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto kept = sieve.keep(c.line);
        EXPECT_EQ(kept.has_value(), c.kept);
        if (kept) {
            // The line is passed on unchanged behind the prefix, with its own process id and time.
            EXPECT_EQ(*kept, std::string("library: ") + c.line);
        }
    }
}

// Standard error after start-up: the program's own lines reach the log, the libraries' only as
// warnings, once each kind. The child waits for its warning to arrive before it ends.
TEST(LibraryOutput, StandardErrorIsSiftedIntoTheLog) {
    auto dir = fresh_dir("sift");
    pid_t pid = ::fork();
    if (pid == 0) {
        // A status of its own lets the parent tell a log that never opened from one with the wrong
        // lines.
        if (vexlo::shell::open_log(dir) == LogOpened::None)
            ::_exit(1);
        auto sieve = vexlo::shell::sift_library_output();
        vexlo::log_text("ready");
        // The two middle lines are one kind despite their ids and times. The last has a text of
        // its own, so it gets through and marks the end of the batch.
        const std::string chatter = "GStreamer-Message: playing\n"
                                    "(vexlo:1): GLib-WARNING **: 10:00:01: a thing went wrong\n"
                                    "(vexlo:2): GLib-WARNING **: 10:00:02: a thing went wrong\n"
                                    "(vexlo:3): GLib-WARNING **: 10:00:03: the last\n";
        (void)!::write(STDERR_FILENO, chatter.data(), chatter.size());
        // Up to 600 waits of 100 ms, about a minute. Running out isn't reported here: the parent's
        // search for the last line fails instead.
        for (int i = 0; i < 600 && read(dir / "log.txt").find("the last") == std::string::npos; ++i)
            ::usleep(100'000);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto text = read(dir / "log.txt");
    EXPECT_NE(text.find(" ready\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("GStreamer-Message"), std::string::npos) << text;
    const auto first = text.find("a thing went wrong");
    ASSERT_NE(first, std::string::npos) << text;
    // Starting one past the first hit finds only a further copy.
    EXPECT_EQ(text.find("a thing went wrong", first + 1), std::string::npos) << "once: " << text;
    EXPECT_NE(text.find("library: (vexlo:3): GLib-WARNING **: 10:00:03: the last"), std::string::npos)
        << text;
    fs::remove_all(dir);
}
