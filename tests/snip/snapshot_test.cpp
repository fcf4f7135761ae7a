// The snapshot on the test display: two RandR monitors read as the screen shows them (without
// our own marked windows), the windows the user may pick in stacking order, and the pointer.
// GoogleTest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform/x11/connection_queries.hpp"
#include "snip/snapshot.hpp"
#include "test_window.hpp"

namespace vexlo::snip {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The whole screen as another program reads it: ImageMagick's grab of the root, RGB.
std::vector<std::uint8_t> screen_rgb() {
    std::vector<std::uint8_t> out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("import -silent -window root -depth 8 rgb:-", "r"),
                                               pclose);
    char buffer[65536];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

const std::uint8_t* pixel(const ScreenGrab& screen, int x, int y) {
    return screen.picture->rgba.data() + (std::size_t(y) * screen.picture->w + std::size_t(x)) * 4;
}

class Snapshots : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the test display";
        run("xdotool mousemove 1900 1060");
    }
};

TEST_F(Snapshots, EveryMonitorAsTheScreenShowsItWithoutOurWindows) {
    TestWindow red({"--title", "Red", "--geometry", "300x200+100+100", "--color", "ff0000"});
    TestWindow blue({"--title", "Blue", "--geometry", "300x200+1000+300", "--color", "0000ff"});
    // One of ours (the bar, say) over the red window: the snip must show what lies under it.
    TestWindow ours({"--title", "Ours", "--geometry", "100x60+150+150", "--color", "00ff00", "--no-capture"});
    run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && xrandr --setmonitor RIGHT "
        "960/254x1080/286+960+0 none");
    auto snapshot = take_snapshot();
    const auto screen = screen_rgb();
    run("xrandr --delmonitor RIGHT && xrandr --delmonitor LEFT");
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->screens.size(), 2u);
    ASSERT_EQ(screen.size(), 1920u * 1080 * 3);

    const auto& left = snapshot->screens[0];
    const auto& right = snapshot->screens[1];
    EXPECT_EQ(left.name, "LEFT");
    EXPECT_EQ(left.bounds, (vexlo::Rect{0, 0, 960, 1080}));
    EXPECT_TRUE(left.primary);
    EXPECT_EQ(right.name, "RIGHT");
    EXPECT_EQ(right.bounds, (vexlo::Rect{960, 0, 1920, 1080}));
    EXPECT_FALSE(right.primary);
    EXPECT_NE(left.monitor, right.monitor);
    for (const auto* s : {&left, &right}) {
        ASSERT_EQ(s->picture->w, 960u);
        ASSERT_EQ(s->picture->h, 1080u);
        ASSERT_EQ(s->picture->rgba.size(), 960u * 1080 * 4);
    }
    // Our window's place shows the red window under it.
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(left, 200, 180), pixel(left, 200, 180) + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(right, 1100 - 960, 400), pixel(right, 1100 - 960, 400) + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    // Everywhere else every pixel is the screen's, alpha opaque.
    int differing = 0;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            if (x >= 150 && x < 250 && y >= 150 && y < 210)
                continue;
            const std::uint8_t* got = x < 960 ? pixel(left, x, y) : pixel(right, x - 960, y);
            const std::uint8_t* want = &screen[(std::size_t(y) * 1920 + std::size_t(x)) * 3];
            differing += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255;
        }
    }
    EXPECT_EQ(differing, 0);
}

// One of ours with alpha, as the bar is (a large window, mostly clear): where it is clear the
// snapshot is the screen as shown; where it is not, the window under it.
TEST_F(Snapshots, OursWithAlphaIsLeftOutOnlyWhereItShows) {
    TestWindow red({"--title", "Red", "--geometry", "300x200+100+100", "--color", "ff0000"});
    // Half over the red window, half over the bare desktop, with a clear rim 20 pixels wide.
    TestWindow ours({"--title", "Ours", "--geometry", "200x100+300+150", "--color", "00ff00", "--no-capture",
                     "--clear-rim", "20"});
    auto snapshot = take_snapshot();
    const auto screen = screen_rgb();
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->screens.size(), 1u);
    ASSERT_EQ(screen.size(), 1920u * 1080 * 3);
    const auto at = [&](int x, int y) {
        const std::uint8_t* p = pixel(snapshot->screens[0], x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const auto shown = [&](int x, int y) {
        const std::uint8_t* p = &screen[(std::size_t(y) * 1920 + std::size_t(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(shown(350, 200), (std::vector<int>{0, 255, 0})) << "the window shows on screen";
    EXPECT_EQ(at(350, 200), (std::vector<int>{255, 0, 0})) << "its opaque middle over red";
    EXPECT_EQ(at(310, 160), (std::vector<int>{255, 0, 0})) << "its clear rim over red";
    EXPECT_EQ(at(490, 240), shown(490, 240)) << "its clear rim over the desktop";
    EXPECT_EQ(at(600, 600), shown(600, 600));
}

// Under a window manager our window sits in a frame of the manager's, among its decorations:
// it is left out all the same, and a window that went away meanwhile counts as unmarked.
TEST_F(Snapshots, OursInAWindowManagersFrameIsLeftOut) {
    pid_t wm = 0;
    char arg0[] = "openbox";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(posix_spawnp(&wm, "openbox", nullptr, nullptr, argv, environ), 0);
    const auto stop_wm = [&] {
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
    };
    run("for i in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && exit "
        "0; "
        "sleep 0.1; done; exit 1");
    std::this_thread::sleep_for(300ms);
    TestWindow red({"--title", "Red", "--geometry", "400x300+100+100", "--color", "ff0000"});
    TestWindow ours({"--title", "Ours", "--geometry", "100x60+200+200", "--color", "00ff00", "--no-capture"});
    std::this_thread::sleep_for(300ms);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    // Where the manager put our window, and its frame: the root's child holding it.
    int x = 0, y = 0;
    Window child = 0, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XTranslateCoordinates(d, ours.window, DefaultRootWindow(d), 50, 30, &x, &y, &child);
    Window frame = ours.window;
    while (XQueryTree(d, frame, &root, &parent, &children, &count) && parent != root) {
        if (children)
            XFree(children);
        frame = parent;
    }
    if (children)
        XFree(children);
    Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    const std::vector<Window> asked{frame, gone, red.window};

    auto snapshot = take_snapshot();
    const auto screen = screen_rgb();
    const auto marks = platform::x11::marked_no_capture(d, asked);
    XCloseDisplay(d);
    stop_wm();
    ASSERT_NE(frame, ours.window) << "the manager framed our window";
    EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(screen.size(), 1920u * 1080 * 3);
    const std::uint8_t* shown = &screen[(std::size_t(y) * 1920 + std::size_t(x)) * 3];
    EXPECT_EQ((std::vector<int>{shown[0], shown[1], shown[2]}), (std::vector<int>{0, 255, 0}));
    const std::uint8_t* under = pixel(snapshot->screens[0], x, y);
    EXPECT_EQ((std::vector<int>{under[0], under[1], under[2]}), (std::vector<int>{255, 0, 0}));
}

// Without a wallpaper pixmap (a colour set with xsetroot), the place of one of ours over the bare
// desktop shows the desktop as the screen does around it, not a black blob.
TEST_F(Snapshots, OursOverABareDesktopShowsTheDesktop) {
    run("xsetroot -solid '#336699'");
    TestWindow ours(
        {"--title", "Ours", "--geometry", "200x100+1300+200", "--color", "00ff00", "--no-capture"});
    auto snapshot = take_snapshot();
    const auto screen = screen_rgb();
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(screen.size(), 1920u * 1080 * 3);
    const std::uint8_t* beside = &screen[(std::size_t(150) * 1920 + 1400) * 3];
    const std::uint8_t* under = pixel(snapshot->screens[0], 1400, 250);
    EXPECT_EQ((std::vector<int>{under[0], under[1], under[2]}),
              (std::vector<int>{beside[0], beside[1], beside[2]}));
    EXPECT_NE((std::vector<int>{under[0], under[1], under[2]}), (std::vector<int>{0, 0, 0}));
}

// A monitor that RandR says reaches past the screen gives the part there is; later steps take
// the picture's own size as the truth.
TEST_F(Snapshots, MonitorPastTheScreenIsReadAsFarAsItGoes) {
    run("xrandr --setmonitor WIDE 2000/254x1080/286+0+0 screen");
    auto snapshot = take_snapshot();
    run("xrandr --delmonitor WIDE");
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->screens.size(), 1u);
    EXPECT_EQ(snapshot->screens[0].bounds, (vexlo::Rect{0, 0, 2000, 1080}));
    EXPECT_EQ(snapshot->screens[0].picture->w, 1920u);
    EXPECT_EQ(snapshot->screens[0].picture->h, 1080u);
    EXPECT_EQ(snapshot->screens[0].picture->rgba.size(), 1920u * 1080 * 4);
}

TEST_F(Snapshots, WindowsTopFirstAndOnlyThosePickable) {
    TestWindow lower({"--title", "Lower", "--geometry", "300x200+100+100"});
    TestWindow upper({"--title", "Upper", "--geometry", "300x200+200+150"});
    TestWindow seven({"--title", "Seven", "--geometry", "7x100+600+100"});
    TestWindow eight({"--title", "Eight", "--geometry", "8x8+700+100"});
    TestWindow blank({"--title", "   ", "--geometry", "300x200+800+100"});
    test::OwnWindow own("Own", 10, 600, 300, 200);

    auto snapshot = take_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    std::vector<std::string> titles;
    for (const auto& w : snapshot->windows)
        titles.push_back(w.title);
    auto at = [&](const std::string& title) {
        return std::find(titles.begin(), titles.end(), title) - titles.begin();
    };
    ASSERT_LT(at("Upper"), std::ssize(titles));
    ASSERT_LT(at("Lower"), std::ssize(titles));
    EXPECT_LT(at("Upper"), at("Lower")) << "the upper window comes first";
    ASSERT_LT(at("Eight"), std::ssize(titles));
    EXPECT_EQ(snapshot->windows[std::size_t(at("Eight"))].frame, (vexlo::Rect{700, 100, 708, 108}));
    EXPECT_EQ(snapshot->windows[std::size_t(at("Upper"))].window, upper.window);
    for (const char* gone : {"Seven", "   ", "Own"})
        EXPECT_EQ(at(gone), std::ssize(titles)) << gone;
}

TEST_F(Snapshots, PointerPictureAtTheHotSpot) {
    // A window of the test's own, on top, with a known cursor: whatever earlier tests left on
    // the screen, the pointer shows this one.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    Window shown = XCreateSimpleWindow(d, DefaultRootWindow(d), 1600, 800, 200, 200, 0, 0, 0xffffff);
    XSetWindowAttributes on_top{};
    on_top.override_redirect = True;
    XChangeWindowAttributes(d, shown, CWOverrideRedirect, &on_top);
    XDefineCursor(d, shown, XCreateFontCursor(d, XC_left_ptr));
    XMapRaised(d, shown);
    XSync(d, False);
    run("xdotool mousemove --sync 1700 900"); // the pointer's picture changes as it arrives
    auto snapshot = take_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_TRUE(snapshot->cursor);

    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XFixesQueryExtension(d, &event_base, &error_base));
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(snapshot->cursor->w, cursor->width);
    EXPECT_EQ(snapshot->cursor->h, cursor->height);
    EXPECT_EQ(snapshot->cursor_x, 1700 - cursor->xhot);
    EXPECT_EQ(snapshot->cursor_y, 900 - cursor->yhot);
    EXPECT_EQ(snapshot->cursor_x + snapshot->hot_x, 1700) << "the hot spot is where the pointer points";
    EXPECT_EQ(snapshot->cursor_y + snapshot->hot_y, 900);
    XFree(cursor);
    int opaque = 0, clear = 0;
    const auto& rgba = snapshot->cursor->rgba;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        opaque += rgba[i + 3] == 255;
        if (rgba[i + 3] == 0) {
            ++clear;
            EXPECT_EQ(rgba[i] | rgba[i + 1] | rgba[i + 2], 0) << "a transparent pixel keeps no colour";
        }
    }
    EXPECT_GT(opaque, 10);
    EXPECT_GT(clear, 10);

    // Over a window whose pointer is invisible, there is no pointer picture.
    const char empty[1] = {0};
    Pixmap nothing = XCreateBitmapFromData(d, DefaultRootWindow(d), empty, 1, 1);
    XColor black{};
    Cursor invisible = XCreatePixmapCursor(d, nothing, nothing, &black, &black, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.cursor = invisible;
    Window hiding = XCreateWindow(d, DefaultRootWindow(d), 1500, 700, 300, 300, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWCursor, &attributes);
    XMapWindow(d, hiding);
    XSync(d, False);
    run("xdotool mousemove --sync 1650 850"); // the pointer's picture changes as it arrives
    auto hidden = take_snapshot();
    XDestroyWindow(d, hiding);
    XDestroyWindow(d, shown);
    XFreeCursor(d, invisible);
    XFreePixmap(d, nothing);
    XCloseDisplay(d);
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_FALSE(hidden->cursor);
}

// A window picked alone is read from its own picture: what covers it and the pointer resting on
// it are not in it (the snip lays the pointer on itself when asked to).
TEST_F(Snapshots, WindowAloneWithoutWhatCoversItNorThePointer) {
    TestWindow red({"--title", "Red", "--geometry", "300x200+400+300", "--color", "ff0000"});
    TestWindow cover({"--title", "Cover", "--geometry", "100x100+450+350", "--color", "00ff00"});
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    XDefineCursor(d, red.window, XCreateFontCursor(d, XC_left_ptr));
    XSync(d, False);
    run("xdotool mousemove --sync 620 420"); // the pointer's picture changes as it arrives
    auto snapshot = take_snapshot();
    auto alone = grab_window(red.window);
    XCloseDisplay(d);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_TRUE(snapshot->cursor) << "a pointer shows over the window";
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(alone->w, 300u);
    ASSERT_EQ(alone->h, 200u);
    int other = 0;
    for (std::size_t i = 0; i < alone->rgba.size(); i += 4)
        other += alone->rgba[i] != 255 || alone->rgba[i + 1] != 0 || alone->rgba[i + 2] != 0 ||
                 alone->rgba[i + 3] != 255;
    EXPECT_EQ(other, 0) << "every pixel is the window's own red";
}

} // namespace
} // namespace vexlo::snip
