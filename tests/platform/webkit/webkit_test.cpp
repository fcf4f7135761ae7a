// Drives the test pages in real WebKitGTK windows under the test display (scripts/test).
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/identity.hpp"
#include "host_process.hpp"
#include "platform/desktop/command.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// What a command prints on its standard output and standard error together.
std::string output_of(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

double media_seconds(const std::string& file) {
    return std::atof(
        output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
}

// The strongest amplitude (full scale 1) of a `hz` tone in any 0.1 s of the file's sound.
double tone_peak(const std::string& file, double hz) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("ffmpeg -v error -i '" + file + "' -vn -ac 1 -ar 48000 -f s16le -").c_str(), "r"), ::pclose);
    std::vector<std::int16_t> samples;
    std::int16_t buffer[8192];
    while (std::size_t n = std::fread(buffer, 2, 8192, pipe.get()))
        samples.insert(samples.end(), buffer, buffer + n);
    constexpr std::size_t window = 4800;
    double peak = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window / 2) {
        std::complex<double> sum;
        for (std::size_t i = 0; i < window; ++i)
            sum += std::polar(samples[at + i] / 32768.0, -2 * std::numbers::pi * hz * double(i) / 48000.0);
        peak = std::max(peak, 2 * std::abs(sum) / window);
    }
    return peak;
}

// The host's exit status once it has ended on its own, or none within `limit`.
std::optional<int> exit_status(Host& host, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(host.pid, &status, WNOHANG) == host.pid) {
            host.pid = -1;
            return status;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The window id the helper prints once its window is shown.
std::string first_line(Host& helper) {
    std::string line;
    char c = 0;
    pollfd p{helper.out, POLLIN, 0};
    while (::poll(&p, 1, 60'000) > 0 && ::read(helper.out, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

TEST(WebKitPages, CommandsEventsPolicyDragAndVideo) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto dir = fs::temp_directory_path() / ("vexlo-webkit-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto video = dir / "clip one é.mp4";
    auto unlisted = dir / "unlisted.mp4";
    ASSERT_EQ(sh("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 4 -pix_fmt yuv420p "
                 "-c:v libx264 -movflags +faststart '" +
                 video.string() + "'"),
              0);
    fs::copy_file(video, unlisted);

    Host host;
    host.start({VEXLO_WEBKIT_HOST, video.string(), unlisted.string()}, dir / "data", dir / "log.txt");

    const char* page_checks[] = {"ungranted-window-commands",
                                 "ungranted-window-drag",
                                 "listening",
                                 "json",
                                 "async-json",
                                 "big-bytes",
                                 "raw-body",
                                 "error",
                                 "unknown-command",
                                 "inline-script-blocked",
                                 "placement-refused",
                                 "event-not-to-others",
                                 "event-to-one",
                                 "video-plays",
                                 "video-by-key",
                                 "video-unlisted-refused",
                                 "local-file-only-as-media",
                                 "ready-for-drag"};
    for (auto name : page_checks) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 60s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    // A web view that is none of the program's windows is answered at once, and refused.
    host.send("stray");
    ASSERT_TRUE(host.wait_for("stray", 60s)) << "the request was never answered";
    EXPECT_EQ(host.results["stray"].second, " 403 error Only Vexlo's own windows can send commands.");

    // A refused command's sentence is in the log as well as on the page.
    const std::string log = output_of("cat '" + (dir / "log.txt").string() + "'");
    EXPECT_NE(log.find("fail: That snip isn't there any more.\n"), std::string::npos) << log;

    // Drag the bar window by its handle: the answer must come only after the button is released.
    ASSERT_TRUE(host.windows.count("bar"));
    auto start = host.windows["bar"];
    int hx = start[0] + 60, hy = start[1] + 60;
    ASSERT_EQ(sh("xdotool mousemove " + std::to_string(hx) + " " + std::to_string(hy) + " mousedown 1"), 0);
    ASSERT_TRUE(host.wait_for("drag-started", 60s));
    for (int step = 1; step <= 10; ++step) {
        sh("xdotool mousemove " + std::to_string(hx + step * 10) + " " + std::to_string(hy + step * 5));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_FALSE(host.wait_for("drag-answered", 700ms)) << "the drag answered before the button was released";
    ASSERT_EQ(sh("xdotool mouseup 1"), 0);
    ASSERT_TRUE(host.wait_for("drag-answered", 60s));
    EXPECT_TRUE(host.results["drag-answered"].first) << host.results["drag-answered"].second;
    auto end = host.windows["bar"];
    EXPECT_NEAR(end[0] - start[0], 100, 3);
    EXPECT_NEAR(end[1] - start[1], 50, 3);

    // A flick made while the main thread is busy: press, move and release are all over before
    // the page even sees the press, and the window still goes the whole way.
    for (auto [dx, dy] : {std::pair{-80, 40}, std::pair{0, 0}}) {
        SCOPED_TRACE(fmt::format("moved by {}, {}", dx, dy));
        host.results.erase("held");
        host.results.erase("drag-started");
        host.results.erase("drag-answered");
        start = host.windows["bar"];
        hx = start[0] + 60, hy = start[1] + 60;
        host.send("hold");
        ASSERT_TRUE(host.wait_for("held", 60s));
        ASSERT_EQ(sh(fmt::format("xdotool mousemove {} {} mousedown 1 mousemove {} {} mouseup 1", hx, hy,
                                 hx + dx, hy + dy)),
                  0);
        sh("xdotool mousemove_relative 30 30"); // the pointer has moved on by the time the page asks
        host.send("release");
        ASSERT_TRUE(host.wait_for("drag-answered", 60s));
        EXPECT_TRUE(host.results["drag-answered"].first) << host.results["drag-answered"].second;
        end = host.windows["bar"];
        EXPECT_NEAR(end[0] - start[0], dx, 3);
        EXPECT_NEAR(end[1] - start[1], dy, 3);
    }
    sh(fmt::format("xdotool mousemove {} {}", host.windows["bar"][0] + 60, host.windows["bar"][1] + 60));

    // The pointer rests on the handle with its tooltip; the page changes the tooltip under it.
    auto tooltip = [&]() -> std::string {
        host.results.erase("tooltip");
        host.send("tooltip");
        if (!host.wait_for("tooltip", 60s))
            return "(no answer)";
        auto text = host.results["tooltip"].second;
        return text.erase(0, text.find_first_not_of(' '));
    };
    // The tooltip shows after its delay, which a busy machine stretches: ask until it answers.
    // A tooltip is asked for at a move, so the first one, whose move may come before the page
    // has named it (on a busy machine), is asked for again by a nudge now and then; a move while
    // a tooltip is on its way starts its wait again, so nudges are seconds apart. A changed one
    // must come with no move at all.
    auto tooltip_becomes = [&](const std::string& want, bool nudge) {
        std::string seen;
        auto nudged = std::chrono::steady_clock::now();
        int nudges = 0;
        for (auto limit = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < limit;
             std::this_thread::sleep_for(100ms)) {
            if ((seen = tooltip()) == want)
                break;
            if (nudge && seen.empty() && std::chrono::steady_clock::now() - nudged > 3s) {
                sh(nudges++ % 2 ? "xdotool mousemove_relative -- -1 0" : "xdotool mousemove_relative 1 0");
                nudged = std::chrono::steady_clock::now();
            }
        }
        return seen;
    };
    sh("xdotool mousemove_relative 2 2");
    EXPECT_EQ(tooltip_becomes("Before", true), "Before");
    host.send("retitle");
    EXPECT_EQ(tooltip_becomes("After", false), "After") << "the tooltip of what was under the pointer stayed";

    // A menu pops up at the pointer and answers the chosen item.
    host.send("menu");
    ASSERT_TRUE(host.wait_for("menu-open", 60s));
    ASSERT_TRUE(host.wait_for("menu-shown", 60s));
    sh("xdotool key Down Down Return");
    ASSERT_TRUE(host.wait_for("menu-chosen", 60s));
    EXPECT_TRUE(host.results["menu-chosen"].first) << host.results["menu-chosen"].second;

    // A page that listens for close requests decides: turned down once, then let go.
    host.send("close");
    ASSERT_TRUE(host.wait_for("close-requested", 60s));
    EXPECT_FALSE(host.wait_for("pin-destroyed", 1s)) << "the page turned the first request down";
    host.results.erase("close-requested");
    host.send("close");
    ASSERT_TRUE(host.wait_for("close-requested", 60s));
    EXPECT_TRUE(host.wait_for("pin-destroyed", 60s));

    ASSERT_TRUE(host.wait_for("navigate_ready", 60s));
    host.send("navigate");
    ASSERT_TRUE(host.wait_for("navigation-refused", 60s));
    EXPECT_TRUE(host.results["navigation-refused"].first) << host.results["navigation-refused"].second;

    // A page that sends commands without pause: no more than the limit wait at once, the rest are
    // refused with a sentence, every one is answered, and a command after them is answered too.
    host.send("flood");
    ASSERT_TRUE(host.wait_for("parked-full", 60s));
    ASSERT_TRUE(host.wait_for("flood-refused", 60s)) << "the commands past the limit were never refused";
    host.send("unpark");
    ASSERT_TRUE(host.wait_for("parked-most", 60s));
    EXPECT_EQ(host.results["parked-most"].second,
              fmt::format(" {}", vexlo::platform::desktop::kMaxWaitingCommands));
    for (auto name : {"flood-parked", "flood-quick", "after-flood"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 120s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    fs::remove_all(dir);
}

TEST(WebKitPages, ProgramStateReachesThePage) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto dir = fs::temp_directory_path() / ("vexlo-webkit-app-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    Host host;
    host.start({VEXLO_WEBKIT_HOST, "--app", "-", "--tray"},
               dir / "data"); // the test page stands in for the bar
    for (auto name : {"view-keys", "view-version", "refused-set-sends-nothing", "view-after-set"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 60s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    EXPECT_EQ(host.results["view-version"].second, " " + std::string(vexlo::kVersion));
    std::ifstream in(dir / "config/app.vexlo.screenrecorder/settings.json");
    std::string saved{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(saved.find("\"fps\": 60,"), std::string::npos) << saved;
    EXPECT_FALSE(host.results.count("app-page-error")) << host.results["app-page-error"].second;
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// A recording made through the actions the bar page sends, checked with ffprobe.
TEST(WebKitPages, RecordThroughTheBarActions) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto dir = fs::temp_directory_path() / ("vexlo-record-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("VEXLO_OUTPUT_DIR", (dir / "out").c_str(), 1);
    Host host;
    host.start({VEXLO_WEBKIT_HOST, "--app", "record-test.html"}, dir / "data");
    for (auto name : {"countdown", "recording", "elapsed", "saved"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 120s)) << "no report";
        ASSERT_TRUE(host.results[name].first) << host.results[name].second;
    }
    ASSERT_TRUE(host.wait_for("file", 60s));
    std::string file = host.results["file"].second.substr(1);
    EXPECT_TRUE(file.starts_with((dir / "out").string())) << file;
    std::string probe = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -show_entries "
                        "format=duration -of csv=p=0 '" +
                        file + "' > '" + (dir / "probe.txt").string() + "'";
    ASSERT_EQ(sh(probe), 0);
    std::ifstream in(dir / "probe.txt");
    std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("h264"), std::string::npos) << text;
    EXPECT_NE(text.find("aac,48000,2"), std::string::npos) << text;
    auto duration_of = [&](const std::string& path) {
        std::string out = (dir / "d.txt").string();
        sh("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' > '" + out + "'");
        std::ifstream d(out);
        double seconds = 0;
        d >> seconds;
        return seconds;
    };
    // Each take is as long as the real time it surely ran (the page's waits after the take
    // showed) and no longer than the span the page measured around it, less what was paused.
    auto span_of = [&](const char* name) {
        EXPECT_TRUE(host.wait_for(name, 60s));
        return std::atof(host.results[name].second.c_str());
    };
    const double span = span_of("span");
    EXPECT_GE(duration_of(file), 3.0 - 0.1) << text;
    EXPECT_LE(duration_of(file), span + 0.3) << text;

    for (auto name : {"cancelled", "paused-take", "file2"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 120s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    std::string file2 = host.results["file2"].second.substr(1);
    EXPECT_GE(duration_of(file2), 2.0 - 0.1);
    EXPECT_LE(duration_of(file2), span_of("span2") + 0.3) << "the pause is cut out";
    for (auto name : {"restarted-take", "file3"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 120s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    std::string file3 = host.results["file3"].second.substr(1);
    EXPECT_GE(duration_of(file3), 2.0 - 0.1);
    EXPECT_LE(duration_of(file3), span_of("span3") + 0.3) << "only the take after the restart";
    size_t recordings = 0;
    for (auto& entry : fs::directory_iterator(dir / "out"))
        recordings += entry.path().extension() == ".mp4";
    EXPECT_EQ(recordings, 3u) << "the cancelled take left no file";
    ::unsetenv("VEXLO_OUTPUT_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// How a take ends, through the actions the bar page sends: started over while a tone plays, of
// a window unmapped throughout, and quit in the middle.
TEST(WebKitPages, RecordingEnds) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto dir = fs::temp_directory_path() / ("vexlo-record-end-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("VEXLO_OUTPUT_DIR", (dir / "out").c_str(), 1);

    Host window; // shown, then unmapped for good: as a minimised window looks to the capture
    window.start({VEXLO_TEST_WINDOW, "--title", "Hidden", "--geometry", "300x200+40+40", "--moving"},
                 dir / "data");
    const std::string id = first_line(window);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(sh("xdotool windowunmap --sync " + id), 0);
    ::setenv("VEXLO_TEST_WINDOW", id.c_str(), 1);

    Host host;
    host.start({VEXLO_WEBKIT_HOST, "--app", "record-end-test.html"}, dir / "data");
    for (auto name : {"restarted", "restart-span", "restart-file", "window-source", "unmapped", "recording",
                      "quitting"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 120s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    auto status = exit_status(host, 30s);
    ASSERT_TRUE(status) << "the program didn't end after quit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

    const std::string restarted = host.results["restart-file"].second.substr(1);
    // 2 s at least were recorded after the restart, and no more than the page saw pass from its
    // "begin" to its "stop"; with the first take's 2 s it would be longer.
    EXPECT_GE(media_seconds(restarted), 2.0 - 0.1);
    EXPECT_LE(media_seconds(restarted), std::atof(host.results["restart-span"].second.c_str()) + 0.3)
        << "only the take after the restart";
    EXPECT_LT(tone_peak(restarted, 1500), 0.01) << "the tone played before the restart was kept";

    // Two files: the restarted take and the one quit; the unmapped window left none.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 2u);
    const std::string quit = files[0] == restarted ? files[1] : files[0];
    EXPECT_GE(media_seconds(quit), 2.4) << "what was recorded before quitting";
    // Decoded with the file's own time base: a take's frames come as the screen changes, not on
    // a grid of the frame rate, which ffmpeg would otherwise round them to.
    EXPECT_EQ(output_of("ffmpeg -v error -i '" + quit + "' -enc_time_base -1 -f null -"), "")
        << "frames that don't decode";
    EXPECT_GT(tone_peak(quit, 1500), 0.05) << "the tone heard while recording";

    ::unsetenv("VEXLO_TEST_WINDOW");
    ::unsetenv("VEXLO_OUTPUT_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// What the bar's menus call, in the real WebKitGTK window: a setting changed through "set"
// reaches settings.json, a page can't run an action of the tray, a window picked from
// list_sources (with its icon) is recorded at its own size, keys pressed while a shortcut is
// captured become the snip shortcut, and a folder typed into the folder chooser is kept.
TEST(WebKitPages, MenuCallsChangeSettingsAndRecordAWindow) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto dir = fs::temp_directory_path() / ("vexlo-menus-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("VEXLO_OUTPUT_DIR", (dir / "out").c_str(), 1);

    Host window;
    window.start({VEXLO_TEST_WINDOW, "--title", "Menu pick", "--geometry", "320x240+60+50", "--moving",
                  "--icon", "half"},
                 dir / "data");
    const std::string id = first_line(window);
    ASSERT_FALSE(id.empty()) << "the window never showed";
    ::setenv("VEXLO_TEST_WINDOW", id.c_str(), 1);

    Host host;
    host.start({VEXLO_WEBKIT_HOST, "--app", "menus-test.html"}, dir / "data");
    for (auto name : {"set", "refused", "listed", "recording", "saved", "file"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.wait_for(name, 120s)) << "no report";
        EXPECT_TRUE(host.results[name].first) << host.results[name].second;
    }
    const std::string file = host.results["file"].second.substr(1);
    EXPECT_EQ(output_of("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" +
                        file + "'"),
              "320,240\n");

    // K alone is refused and the capture waits; the next combination is kept.
    ASSERT_TRUE(host.wait_for("capturing", 60s));
    ASSERT_EQ(sh("xdotool key k"), 0);
    ASSERT_TRUE(host.wait_for("capture-refused", 60s));
    ASSERT_EQ(sh("xdotool key ctrl+alt+shift+9"), 0);
    ASSERT_TRUE(host.wait_for("captured", 60s));
    EXPECT_TRUE(host.results["captured"].first) << host.results["captured"].second;

    // The folder's path typed into the chooser's location box.
    const fs::path folder = dir / "Chosen films";
    fs::create_directories(folder);
    ASSERT_TRUE(host.wait_for("choosing", 60s));
    const std::string chooser = output_of("xdotool search --sync --name '^Save recordings to$' | head -n1");
    ASSERT_FALSE(chooser.empty());
    ASSERT_EQ(sh("xdotool windowfocus --sync " + chooser.substr(0, chooser.find('\n')) +
                 " sleep 0.5 key ctrl+l sleep 0.3 type --delay 20 '" + folder.string() + "'"),
              0);
    ASSERT_EQ(sh("xdotool sleep 0.5 key Return"), 0);
    ASSERT_TRUE(host.wait_for("chosen", 60s));
    EXPECT_TRUE(host.results["chosen"].first) << host.results["chosen"].second;
    EXPECT_EQ(host.results["chosen"].second.substr(1), folder.string());

    std::ifstream settings(dir / "config/app.vexlo.screenrecorder/settings.json");
    const std::string text{std::istreambuf_iterator<char>(settings), {}};
    EXPECT_NE(text.find("\"fps\": 60"), std::string::npos) << text;
    EXPECT_NE(text.find("\"snipHotkey\": \"ctrl+alt+shift+9\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"outputDir\": \"" + folder.string() + "\""), std::string::npos) << text;
    ::unsetenv("VEXLO_TEST_WINDOW");
    ::unsetenv("VEXLO_OUTPUT_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

namespace {

// The names of a process's threads.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

// The first child of `parent` whose name is `name`, or none.
std::optional<pid_t> child_named(pid_t parent, const std::string& name) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(fmt::format("pgrep -P {} -x {}", parent, name).c_str(), "r"), ::pclose);
    int pid = 0;
    if (pipe && std::fscanf(pipe.get(), "%d", &pid) == 1)
        return pid;
    return std::nullopt;
}

} // namespace

// Nothing in the program watches memory on a timer once its pages are up: WebKit's pressure
// monitor would wake every second for pages this small.
TEST(WebKitPages, NoMemoryPressureMonitorRuns) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    auto dir = fs::temp_directory_path() / ("vexlo-webkit-rest-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Host host;
    host.start({VEXLO_WEBKIT_HOST, "--idle", "1"}, dir / "data");
    ASSERT_EQ(first_line(host), "ready");
    std::optional<pid_t> web;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !web && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
        web = child_named(host.pid, "WebKitWebProces");
    ASSERT_TRUE(web) << "the page's web process never started";
    for (const auto& name : thread_names(host.pid))
        EXPECT_NE(name, "PressureMonitor");
    host.stop();
    fs::remove_all(dir);
}
