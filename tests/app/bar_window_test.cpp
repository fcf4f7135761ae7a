// The real bar window on the test display (scripts/test: Xvfb with xcompmgr): where it opens,
// which clicks it takes, dragging it, and its page drawn by WebKitGTK next to Chromium's.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "managed_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The bar's page laid out in Chromium, with the names this build wrote (its folder need not be
// the checkout's build/).
const std::string bar_layout =
    "VEXLO_PAGE_NAMES_DIR=" VEXLO_BINARY_DIR "/page-names node " VEXLO_SOURCE_DIR "/tests/ui/bar-layout.mjs";

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// The host program with its standard output read line by line.
struct Host {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    std::vector<std::string> lines;

    void start(const fs::path& dir) {
        spawn({VEXLO_BAR_HOST}, [&] {
            ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); // a single-instance guard of its own
        });
    }

    // Any program, `prepare` run in the child before it starts.
    void spawn(
        std::vector<std::string> argv, const std::function<void()>& prepare = [] {}) {
        int pipe_out[2];
        ASSERT_EQ(::pipe(pipe_out), 0);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe_out[1], 1);
            prepare();
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(pipe_out[1]);
        out = pipe_out[0];
    }

    // Reads until a line starting with `prefix` has come (seen before or now).
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const auto& l : lines)
                if (l.rfind(prefix, 0) == 0)
                    return l;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[4096];
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                lines.push_back(pending.substr(0, nl));
        }
    }

    ~Host() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The visible window named `name` where it is on the screen; none when there is none.
std::optional<Geometry> geometry_of(const std::string& name) {
    std::string id = run("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -n1");
    if (id.empty())
        return std::nullopt;
    std::istringstream in(run("xdotool getwindowgeometry --shell " + id));
    Geometry g;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto key = line.substr(0, eq);
        int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X")
            g.x = value;
        else if (key == "Y")
            g.y = value;
        else if (key == "WIDTH")
            g.width = value;
        else if (key == "HEIGHT")
            g.height = value;
    }
    return g;
}

std::optional<Geometry> bar_geometry() {
    return geometry_of("Vexlo");
}

// The screen's pixels inside `g`, as 8-bit RGB.
std::vector<std::uint8_t> grab(const Geometry& g) {
    std::string raw =
        run("import -window root -crop " + std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
            std::to_string(g.x) + "+" + std::to_string(g.y) + " -depth 8 rgb:- 2>/dev/null");
    return {raw.begin(), raw.end()};
}

// Bounding box (left, top, width, height) of the pixels that `match` picks; width 0 when none.
template <typename Match>
std::array<int, 4> box_of(const std::vector<std::uint8_t>& rgb, const Geometry& g, Match match) {
    int l = g.width, t = g.height, r = -1, b = -1;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            size_t i = (static_cast<size_t>(y) * g.width + x) * 3;
            if (i + 2 < rgb.size() && match(rgb[i], rgb[i + 1], rgb[i + 2]))
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
    return r < 0 ? std::array<int, 4>{0, 0, 0, 0} : std::array<int, 4>{l, t, r - l + 1, b - t + 1};
}

// The pill is near black; the window below is light, the pill's shadow only darkens it a bit.
const auto pill_pixel = [](int r, int g, int b) { return r < 70 && g < 70 && b < 70; };
// The record button is the only red part of the idle pill.
const auto red_pixel = [](int r, int g, int b) { return r > 220 && g < 90 && b < 80; };

// Waits for the page to draw its pill: the pill's box and the record button's, in the window.
// The pill and its record button once they are drawn and have settled: two grabs in a row
// agree (the first picture can still be on its way to its last one).
std::pair<std::array<int, 4>, std::array<int, 4>> drawn_pill(const Geometry& g) {
    std::array<int, 4> pill{}, record{}, before{};
    for (int i = 0; i < 600; ++i) {
        auto pixels = grab(g);
        pill = box_of(pixels, g, pill_pixel);
        record = box_of(pixels, g, red_pixel);
        if (pill[2] > 0 && record[2] > 0 && pill == before)
            break;
        before = pill;
        std::this_thread::sleep_for(100ms);
    }
    return {pill, record};
}

// A home of the test's own whose settings.json holds `settings`, and the program started on
// it. Answers the home, which the test removes at its end.
fs::path start_with_settings(Host& host, const std::string& name, std::string_view settings) {
    auto dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir / "config/app.vexlo.screenrecorder");
    fs::create_directories(dir / "data");
    std::ofstream(dir / "config/app.vexlo.screenrecorder/settings.json") << settings;
    host.start(dir);
    return dir;
}

// The bar's window once it shows; none when it never does.
std::optional<Geometry> wait_for_bar() {
    std::optional<Geometry> g;
    for (int i = 0; i < 600 && !(g = bar_geometry()); ++i)
        std::this_thread::sleep_for(100ms);
    return g;
}

} // namespace

// Dragged up until its window's top is off the screen (the window is mostly see-through), the
// bar opens there and comes back there after it was hidden and shown, under a window manager.
TEST(BarWindow, ComesBackWhereItWasLeftUnderAWindowManager) {
    ManagedDisplay desktop;
    if (!desktop.start())
        GTEST_SKIP() << "no window manager (openbox) to try it with";
    Host host;
    auto dir = start_with_settings(host, "vexlo-bar-wm", R"({"bar": [300, -150]})");
    // Read once the window manager has taken the window on (it places a window before it
    // marks it as managed).
    auto placed = [] {
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            std::string id = run("xdotool search --onlyvisible --name '^Vexlo$' 2>/dev/null | head -n1");
            if (!id.empty() &&
                run("xprop -id " + id + " WM_STATE 2>/dev/null").find("Normal") != std::string::npos)
                break;
        }
        return bar_geometry();
    };
    auto g = placed();
    ASSERT_TRUE(g) << "the bar window never showed";
    EXPECT_EQ(g->x, 300);
    EXPECT_EQ(g->y, -150) << "opened";
    // The host's screen-sized window below would be taken for a full-screen one and go on top.
    sh("xdotool search --name '^below$' windowunmap --sync");

    auto hide_and_show = [&] {
        ::kill(host.pid, SIGUSR2);
        for (int i = 0; i < 600 && bar_geometry(); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(bar_geometry()) << "the bar didn't hide";
        ::kill(host.pid, SIGWINCH);
        return placed();
    };

    // Hidden and shown again while idle: the window is closed and made anew.
    g = hide_and_show();
    ASSERT_TRUE(g) << "the bar didn't come back";
    EXPECT_EQ(g->y, -150) << "shown again while idle";

    // During a take hiding only hides the window. Record starts one, which runs on until the
    // host ends.
    Geometry shown{g->x, 0, g->width, g->height + g->y}; // the part on the screen
    std::array<int, 4> record{};
    for (int i = 0; i < 600 && record[2] == 0; ++i) {
        record = box_of(grab(shown), shown, red_pixel);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GT(record[2], 0) << "no record button";
    sh("xdotool mousemove " + std::to_string(shown.x + record[0] + 20) + " " +
       std::to_string(shown.y + record[1] + record[3] / 2) + " click 1");
    ASSERT_TRUE(host.wait_for("phase countdown", 60s));
    g = hide_and_show();
    ASSERT_TRUE(g) << "the bar didn't come back";
    EXPECT_EQ(g->y, -150) << "shown again during a take";
    ::kill(host.pid, SIGHUP);
    EXPECT_TRUE(host.wait_for("cancelled", 60s));
    fs::remove_all(dir);
}

// Polls `check` every 100 ms until it holds; false only after a minute, which only a hang takes.
bool holds_soon(const std::function<bool()>& check) {
    for (int i = 0; i < 600; ++i, std::this_thread::sleep_for(100ms))
        if (check())
            return true;
    return check();
}

// The window ids in the window manager's stacking order, bottom first.
std::vector<unsigned long> stacking() {
    std::vector<unsigned long> ids;
    std::string list = run("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
    for (auto at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2))
        ids.push_back(std::stoul(list.substr(at), nullptr, 16));
    return ids;
}

std::string hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

unsigned long window_named(const std::string& name) {
    std::string id = run("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -n1");
    return id.empty() ? 0 : std::stoul(id);
}

// Drawing on the screen during a take, the bar stays above the drawing layer under a window
// manager and its Stop takes the click: the layer, made later and given the focus, doesn't
// come between the user and the bar.
TEST(BarWindow, StaysAboveTheDrawingLayerUnderAWindowManager) {
    ManagedDisplay desktop;
    if (!desktop.start())
        GTEST_SKIP() << "no window manager (openbox) to try it with";
    Host host;
    auto dir = start_with_settings(host, "vexlo-bar-draw", R"({"bar": [300, 100]})");
    std::optional<Geometry> g = wait_for_bar();
    ASSERT_TRUE(g) << "the bar window never showed";
    // The host's screen-sized window below would be taken for a full-screen one and go on top.
    sh("xdotool search --name '^below$' windowunmap --sync");
    auto [pill, record] = drawn_pill(*g);
    ASSERT_GT(record[2], 0) << "no record button";
    sh("xdotool mousemove " + std::to_string(g->x + record[0] + 20) + " " +
       std::to_string(g->y + record[1] + record[3] / 2) + " click 1");
    ASSERT_TRUE(host.wait_for("now recording", 60s)) << "the take never started";

    ::kill(host.pid, SIGINT); // the pen's shortcut
    unsigned long draw = 0, bar = window_named("Vexlo");
    ASSERT_TRUE(holds_soon([&] { return (draw = window_named("Vexlo drawing")) != 0; }))
        << "no drawing layer";
    // Settled once the window manager has given the layer the focus, which raises it.
    ASSERT_TRUE(holds_soon([&] {
        return run("xprop -root _NET_ACTIVE_WINDOW").find(hex(draw)) != std::string::npos;
    })) << "the drawing layer never took the focus";
    auto order = stacking();
    auto at = [&](unsigned long id) { return std::ranges::find(order, id) - order.begin(); };
    ASSERT_LT(at(draw), static_cast<long>(order.size()));
    EXPECT_GT(at(bar), at(draw)) << "the drawing layer lies over the bar";

    // Stop is the red button: the last red part of the pill wider than the dot beside the time
    // (the logo at the pill's start is red too).
    auto shown = grab(*g);
    std::vector<int> red_columns(g->width);
    for (int y = 0; y < g->height; ++y)
        for (int x = 0; x < g->width; ++x) {
            size_t i = (static_cast<size_t>(y) * g->width + x) * 3;
            if (i + 2 < shown.size() && red_pixel(shown[i], shown[i + 1], shown[i + 2]))
                red_columns[x] = 1;
        }
    int best = -1, best_width = 0;
    for (int x = 0; x < g->width;) {
        int end = x;
        while (end < g->width && red_columns[end])
            ++end;
        if (end - x > 20)
            best = x, best_width = end - x;
        x = end + 1;
    }
    ASSERT_GT(best_width, 10) << "no stop button";
    auto stop = box_of(shown, *g, [&](int r, int gr, int b) { return red_pixel(r, gr, b); });
    sh("xdotool mousemove " + std::to_string(g->x + best + best_width / 2) + " " +
       std::to_string(g->y + stop[1] + stop[3] / 2) + " click 1");
    EXPECT_TRUE(host.wait_for("command stop", 60s))
        << "the click didn't reach Stop (" << best << ", " << stop[1] << " in the bar at " << g->x << ", "
        << g->y << "); the pointer: " << run("xdotool getmouse")
        << "; the stacking: " << run("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
    EXPECT_TRUE(host.wait_for("now idle", 60s)) << "the take went on";
    fs::remove_all(dir);
}

// The camera bubble where the window manager put it: read once it has taken the window on (it
// places a window before it marks it as managed). None when it never shows.
std::optional<Geometry> placed_bubble() {
    std::optional<Geometry> bubble;
    holds_soon([&] {
        unsigned long id = window_named("Vexlo camera");
        return id &&
               run("xprop -id " + std::to_string(id) + " WM_STATE").find("Normal") != std::string::npos &&
               (bubble = geometry_of("Vexlo camera"));
    });
    return bubble;
}

// With a panel reserving the bottom strip of the screen, the camera bubble in its bottom-right
// corner keeps to the space left: clicks on the panel's tray icons don't land on the bubble.
TEST(BarWindow, TheBubbleKeepsOutOfAPanelsStrip) {
    ManagedDisplay desktop;
    if (!desktop.start())
        GTEST_SKIP() << "no window manager (openbox) to try it with";
    pid_t panel = ::fork();
    if (panel == 0) {
        ::execl(VEXLO_TEST_WINDOW, VEXLO_TEST_WINDOW, "--title", "panel", "--geometry", "1920x40+0+1040",
                "--dock-bottom", nullptr);
        ::_exit(127);
    }
    ASSERT_TRUE(holds_soon([] {
        return run("xprop -root _NET_WORKAREA").find("= 0, 0, 1920, 1040") != std::string::npos;
    })) << "the window manager never left the panel's strip out of the work area";
    Host host;
    auto dir = start_with_settings(host, "vexlo-bubble-panel", R"({"camera": true, "corner": "br"})");
    std::optional<Geometry> bubble = placed_bubble();
    ASSERT_TRUE(bubble) << "no bubble";
    // 208 px square, 8 px inside the work area's corner.
    EXPECT_EQ(bubble->x, 1920 - 8 - 208);
    EXPECT_EQ(bubble->y, 1040 - 8 - 208) << "the bubble lies over the panel";
    ::kill(panel, SIGTERM);
    ::waitpid(panel, nullptr, 0);
    fs::remove_all(dir);
}

// A tray in the screen's bottom-right corner that reserves no strip: a dock window with no strut,
// or the tray selection's owner that the window manager doesn't even list. The camera bubble in
// that corner keeps off it, and a click on the tray reaches the tray.
TEST(BarWindow, TheBubbleKeepsOffATrayThatReservesNoStrip) {
    const Geometry tray{1895, 1053, 25, 27};
    struct Case {
        const char* name;
        std::vector<std::string> kind;
    } cases[] = {
        {"a dock", {"--dock"}},
        {"the tray selection's owner", {"--tray", "--override"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagedDisplay desktop;
        if (!desktop.start())
            GTEST_SKIP() << "no window manager (openbox) to try it with";
        Host icon;
        std::vector<std::string> argv{VEXLO_TEST_WINDOW, "--title", "tray",   "--geometry",
                                      "25x27+1895+1053", "--color", "00ff00", "--clicks"};
        argv.insert(argv.end(), c.kind.begin(), c.kind.end());
        icon.spawn(argv);
        ASSERT_TRUE(icon.wait_for("", 60s)) << "the tray never showed";
        Host host;
        auto dir = start_with_settings(host, "vexlo-bubble-tray", R"({"camera": true, "corner": "br"})");
        std::optional<Geometry> bubble = placed_bubble();
        ASSERT_TRUE(bubble) << "no bubble";
        EXPECT_TRUE(bubble->x + bubble->width <= tray.x || bubble->y + bubble->height <= tray.y)
            << "the bubble (" << bubble->x << ", " << bubble->y << ") lies over the tray";
        EXPECT_GE(bubble->x, 1920 - 8 - 208 - tray.width) << "more room left than the tray takes";
        // The host's screen-sized window below would be taken for a full-screen one and go on top.
        sh("xdotool search --name '^below$' windowunmap --sync");
        sh("xdotool mousemove " + std::to_string(tray.x + 12) + " " + std::to_string(tray.y + 13) +
           " click 1");
        EXPECT_TRUE(icon.wait_for("click", 60s))
            << "the click on the tray didn't reach it; the pointer: " << run("xdotool getmouselocation")
            << "; the stacking: " << run("xprop -root _NET_CLIENT_LIST_STACKING");
        fs::remove_all(dir);
    }
}

TEST(BarWindow, OpensWhereSavedTakesOnlyItsControlsAndMoves) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    Host host;
    auto dir = start_with_settings(host, "vexlo-bar", R"({"bar": [200, 300]})");
    const auto settings = dir / "config/app.vexlo.screenrecorder/settings.json";

    // The window opens at the saved corner, at its logical size.
    std::optional<Geometry> g = wait_for_bar();
    ASSERT_TRUE(g) << "the bar window never showed";
    EXPECT_EQ(g->x, 200);
    EXPECT_EQ(g->y, 300);
    EXPECT_EQ(g->width, 1000);
    EXPECT_EQ(g->height, 540);

    auto [pill, record] = drawn_pill(*g);
    ASSERT_GT(pill[2], 0) << "the pill never showed";

    // The same page in Chromium puts its pill at the same place with the same size.
    std::istringstream chromium(run(bar_layout));
    std::array<int, 4> expected{};
    chromium >> expected[0] >> expected[1] >> expected[2] >> expected[3];
    ASSERT_GT(expected[2], 0) << "no layout from Chromium";
    EXPECT_NEAR(pill[0], expected[0], 4) << "left";
    EXPECT_NEAR(pill[1], expected[1], 2) << "top";
    EXPECT_NEAR(pill[2], expected[2], expected[2] * 0.02 + 4) << "width";
    EXPECT_NEAR(pill[3], expected[3], 2) << "height";

    // A click beside the pill, inside the bar window, reaches the window below.
    int ox = g->x + 60, oy = g->y + 100;
    sh("xdotool mousemove " + std::to_string(ox) + " " + std::to_string(oy) + " click 1");
    auto below = host.wait_for("below-click", 60s);
    ASSERT_TRUE(below) << "the click stayed in the bar window";
    EXPECT_EQ(*below, "below-click " + std::to_string(ox) + " " + std::to_string(oy));

    // The record button takes its click and sends "start".
    ASSERT_GT(record[2], 0);
    int rx = g->x + record[0] + 20, ry = g->y + record[1] + record[3] / 2;
    sh("xdotool mousemove " + std::to_string(rx) + " " + std::to_string(ry));
    std::this_thread::sleep_for(200ms);
    sh("xdotool click 1");
    EXPECT_TRUE(host.wait_for("command start", 60s)) << "the record button didn't send start";
    auto phase = host.wait_for("phase", 60s);
    ASSERT_TRUE(phase);
    EXPECT_EQ(*phase, "phase countdown") << "the click started a recording";
    // The take is cancelled; the bar is back in its idle shape once its pill is as it was.
    ::kill(host.pid, SIGHUP);
    ASSERT_TRUE(host.wait_for("cancelled", 60s));
    // A pill keeps its width while the pointer rests on it; the hand leaves, as a person's does.
    sh("xdotool mousemove 5 5");
    // The same pill, to the pixel its edges round to (the countdown's is hundreds narrower).
    const auto as_it_was = [&](const std::array<int, 4>& box) {
        for (std::size_t i = 0; i < box.size(); ++i)
            if (std::abs(box[i] - pill[i]) > 1)
                return false;
        return true;
    };
    std::array<int, 4> now{};
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        if (as_it_was(now = box_of(grab(*g), *g, pill_pixel)))
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(as_it_was(now)) << "the bar never went back to idle: " << testing::PrintToString(now)
                                << " against " << testing::PrintToString(pill);

    // A drag by the grip moves the window; the new corner is saved.
    int gx = g->x + pill[0] + 8, gy = g->y + pill[1] + pill[3] / 2;
    sh("xdotool mousemove " + std::to_string(gx) + " " + std::to_string(gy) + " mousedown 1");
    std::this_thread::sleep_for(300ms);
    for (int step = 1; step <= 10; ++step) {
        sh("xdotool mousemove " + std::to_string(gx + step * 15) + " " + std::to_string(gy - step * 10));
        std::this_thread::sleep_for(30ms);
    }
    sh("xdotool mouseup 1");
    ASSERT_TRUE(host.wait_for("command barMoved", 60s));
    auto moved = bar_geometry();
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->x, 350, 2);
    EXPECT_NEAR(moved->y, 200, 2);
    std::ifstream in(settings);
    std::string saved{std::istreambuf_iterator<char>(in), {}};
    auto at = saved.find("\"bar\": [");
    ASSERT_NE(at, std::string::npos) << saved;
    int sx = 0, sy = 0;
    ASSERT_EQ(std::sscanf(saved.c_str() + at, "\"bar\": [ %d , %d ]", &sx, &sy), 2) << saved;
    EXPECT_EQ(sx, moved->x);
    EXPECT_EQ(sy, moved->y);
    fs::remove_all(dir);
}

// A press beside an open menu closes it, however short the press: the mic menu starts the
// microphone meter when it opens and stops it when it closes.
TEST(BarWindow, AShortPressBesideAnOpenMenuClosesIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    Host host;
    auto dir = start_with_settings(host, "vexlo-bar-press", R"({"bar": [200, 300]})");
    std::optional<Geometry> g = wait_for_bar();
    ASSERT_TRUE(g) << "the bar window never showed";
    ASSERT_GT(drawn_pill(*g).first[2], 0) << "the pill never showed";

    // Where Chromium puts the mic menu's chevron in the same page.
    std::istringstream chromium(run(bar_layout + " 'button[data-act=\"menu\"][data-arg=\"mic\"]'"));
    std::array<int, 4> chevron{};
    chromium >> chevron[0] >> chevron[1] >> chevron[2] >> chevron[3];
    ASSERT_GT(chevron[2], 0) << "no mic chevron in Chromium's layout";
    sh("xdotool mousemove " + std::to_string(g->x + chevron[0] + chevron[2] / 2) + " " +
       std::to_string(g->y + chevron[1] + chevron[3] / 2) + " click 1");
    ASSERT_TRUE(host.wait_for("command meterStart", 60s)) << "the mic menu didn't open";

    // Far from the bar, over the window below; down and up 1 ms apart.
    sh("xdotool mousemove 1700 100 mousedown 1 sleep 0.001 mouseup 1");
    EXPECT_TRUE(host.wait_for("command meterStop", 60s)) << "the menu stayed open";
    fs::remove_all(dir);
}
