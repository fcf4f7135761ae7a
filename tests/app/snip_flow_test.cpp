// The whole road of a snip in the program itself, run by the WebKitGTK test host with a test
// page in place of the bar: the snip shortcut pressed with xdotool freezes the screens and shows
// one overlay per RandR monitor, an area dragged on the overlay lands in the snips folder and on
// the clipboard as exactly the screen's pixels there, a window is picked under the pointer,
// Escape writes nothing, and the bar's snip and "An area" pick start the same road. With the
// editor off a card shows the snip, and the Recent menu lists, copies and deletes it. Needs the
// test display (with its compositor) and session bus of scripts/test.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driven_program.hpp"
#include "input_free.hpp"
#include "managed_display.hpp"
#include "platform/webkit/host_process.hpp"
#include "shown_window.hpp"
#include "snip/picture.hpp"

// Last: Xlib's macros (None, Bool) would rename gtest's own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The snip key pressed and let go and, a quarter of a second later, a drag from (1100, 350) to
// (1300, 420), sent at once from one connection: a quick hand that drags as it lets go of the
// key, sooner than the first overlays show. Quicker than that isn't asked: the key's grab holds
// the mouse until the program's reader takes it, and a drag that ends before then comes back from
// the X server as a click where it ended (see DISABLED_ADragWhileTheProgramIsStoppedAtTheKeyCounts).
// On a loaded 2-core machine the reader once woke more than 0.1 s after the key.
void key_then_drag() {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const std::array keys{XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Alt_L),
                          XKeysymToKeycode(d, XK_s)};
    for (KeyCode key : keys)
        XTestFakeKeyEvent(d, key, True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(d, *key, False, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(250ms);
    XTestFakeMotionEvent(d, -1, 1100, 350, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeMotionEvent(d, -1, 1200, 400, CurrentTime);
    XTestFakeMotionEvent(d, -1, 1300, 420, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

// The web processes under `host`, stopped while this lives: their pages draw nothing.
class StoppedPages {
  public:
    explicit StoppedPages(pid_t host) {
        std::map<pid_t, pid_t> parents;
        std::map<pid_t, std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            std::string stat = output_of(fmt::format("cat /proc/{}/stat 2>/dev/null", pid));
            const auto open = stat.find('('), close = stat.rfind(')');
            if (pid <= 0 || open == std::string::npos || close == std::string::npos)
                continue;
            names[pid] = stat.substr(open + 1, close - open - 1);
            parents[pid] = std::atoi(stat.c_str() + close + 4); // ") S <ppid>"
        }
        for (const auto& [pid, name] : names) {
            bool under = false;
            for (pid_t p = parents[pid]; p > 1 && !under; p = parents.count(p) ? parents[p] : 0)
                under = p == host;
            if (under && name.starts_with("WebKitWebProc")) {
                ::kill(pid, SIGSTOP);
                m_pids.push_back(pid);
            }
        }
    }
    ~StoppedPages() {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
    }
    std::size_t count() const { return m_pids.size(); }

  private:
    std::vector<pid_t> m_pids;
};

int red_at(int x, int y) {
    std::string rgb =
        output_of(fmt::format("import -window root -crop 1x1+{}+{} -depth 8 rgb:- 2>/dev/null", x, y));
    return rgb.size() < 3 ? -1 : static_cast<unsigned char>(rgb[0]);
}

class SnipFlow : public testing::Test, protected DrivenProgram {
  protected:
    SnipFlow() : DrivenProgram("vexlo-snip-flow") {}

    void SetUp() override {
        prepare();
        // A Trash of the test's own.
        ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
        if (HasFatalFailure())
            return;
        sh("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && xrandr --setmonitor RIGHT "
           "960/254x1080/286+960+0 none");
        // Red and blue side by side on the right monitor, where the pointer rests.
        red.emplace(std::vector<std::string>{"--title", "snip red", "--geometry", "200x200+1000+300",
                                             "--color", "ff0000"},
                    dir / "data");
        blue.emplace(std::vector<std::string>{"--title", "snip blue", "--geometry", "200x200+1200+300",
                                              "--color", "0000ff"},
                     dir / "data");
        ASSERT_TRUE(start()) << "the page didn't start";
        // The editor would open over the screen after each snip; these tests look at the snips.
        drive("set", {{"key", "snipEditor"}, {"value", false}});
        sh("xdotool mousemove 1500 800");
    }
    void TearDown() override {
        red.reset();
        blue.reset();
        sh("xrandr --delmonitor RIGHT; xrandr --delmonitor LEFT");
        stop(HasFailure());
    }

    // Both overlays shown over their monitors, their pages drawn: the red window is dimmed.
    void overlays_ready() {
        std::optional<Box> left, right;
        ASSERT_TRUE(eventually([&] {
            left = shown_window("^Vexlo snip 1$"), right = shown_window("^Vexlo snip 2$");
            return left && right;
        }));
        EXPECT_EQ((std::array{left->x, left->y, left->w, left->h}), (std::array{0, 0, 960, 1080}));
        EXPECT_EQ((std::array{right->x, right->y, right->w, right->h}), (std::array{960, 0, 960, 1080}));
        ASSERT_TRUE(eventually([] {
            const int r = screen_pixel(1100, 400).r;
            return r > 100 && r < 200;
        })) << "the overlay's dimmed picture never showed";
    }

    std::optional<vexlo::snip::Picture> the_snip() {
        std::optional<fs::path> file;
        eventually([&] {
            auto all = snips();
            std::error_code ec;
            if (all.size() == 1 && fs::file_size(all[0], ec) > 0)
                file = all[0];
            return file.has_value();
        });
        if (!file)
            return std::nullopt;
        auto picture = vexlo::snip::decode_picture(*file);
        return picture ? std::optional(std::move(*picture)) : std::nullopt;
    }

    void drag_as_the_shortcut_is_pressed();
    void snip_with_pages_stopped(bool escape);
    void expect_every_snip_is_the_drag();

    std::optional<TestWindow> red, blue;
};

std::uint32_t rgb_of(const vexlo::snip::Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = p.rgba.data() + (std::size_t{y} * p.w + x) * 4;
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

TEST_F(SnipFlow, TheShortcutSnipsADraggedAreaToAFileAndTheClipboard) {
    sh("xdotool key ctrl+alt+s");
    overlays_ready();
    sh("xdotool mousemove 1100 350 mousedown 1 mousemove 1200 400 mousemove 1300 450 mouseup 1");
    EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip [0-9]"); })) << "the overlays stay open";
    auto picture = the_snip();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->w, 200u);
    ASSERT_EQ(picture->h, 100u);
    EXPECT_EQ(rgb_of(*picture, 0, 0), 0xff0000u);
    EXPECT_EQ(rgb_of(*picture, 99, 99), 0xff0000u);
    EXPECT_EQ(rgb_of(*picture, 100, 0), 0x0000ffu);
    EXPECT_EQ(rgb_of(*picture, 199, 99), 0x0000ffu);

    sh(fmt::format("xclip -selection clipboard -t image/png -o > '{}'", (dir / "pasted.png").string()));
    auto pasted = vexlo::snip::decode_picture(dir / "pasted.png");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(pasted->w, 200u);
    EXPECT_EQ(pasted->rgba, picture->rgba);

    // The area is remembered for the repeat snip, on the right monitor.
    auto view = drive("get_view");
    EXPECT_EQ(view["settings"]["snipLastArea"], json::array({"screen:RIGHT", {1100, 350, 1300, 450}}))
        << view["settings"]["snipLastArea"];

    // Ctrl+Alt+Shift+S cuts that area again from a fresh snapshot, without overlays.
    sh("xdotool key ctrl+alt+shift+s");
    EXPECT_TRUE(eventually([&] { return snips().size() == 2; }));
    EXPECT_FALSE(shown_window("^Vexlo snip [0-9]"));
    for (const auto& file : snips()) {
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(eventually([&] {
            auto again = vexlo::snip::decode_picture(file);
            return again && again->rgba == picture->rgba;
        }));
    }
}

TEST_F(SnipFlow, AFreehandOutlineLeavesWhatLiesOutsideItTransparent) {
    sh("xdotool key ctrl+alt+s");
    overlays_ready();
    sh("xdotool key f");
    // The overlay stores the mode it took: the outline is drawn in it.
    ASSERT_TRUE(eventually([&] { return drive("get_view")["settings"]["snipMode"] == "free"; }));
    // The outline is drawn while the program is too busy to read it (stopped here, as a loaded
    // machine may keep it): every corner still counts once it reads the moves all at once.
    sh("xdotool mousemove 1100 320 sleep 0.1 mousedown 1 sleep 0.1");
    ::kill(host.pid, SIGSTOP);
    sh("xdotool mousemove 1200 320 sleep 0.1 mousemove 1300 320 sleep 0.1 mousemove 1200 370 sleep 0.1 "
       "mousemove 1100 420 sleep 0.1 mousemove 1100 370 sleep 0.1");
    ::kill(host.pid, SIGCONT);
    sh("xdotool sleep 0.1 mouseup 1");
    auto picture = the_snip();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->w, 200u);
    ASSERT_EQ(picture->h, 100u);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) {
        return picture->rgba[(y * picture->w + x) * 4 + 3];
    };
    EXPECT_EQ(alpha(10, 10), 255);
    EXPECT_EQ(rgb_of(*picture, 10, 10), 0xff0000u);
    EXPECT_EQ(alpha(190, 90), 0);
    EXPECT_EQ(alpha(150, 80), 0);
}

// A quick user drags as soon as the overlay shows, before its page has its snip: the drag counts.
// The first snip after the start and a later one, each dragged the moment the overlay is shown.
TEST_F(SnipFlow, ADragTheMomentTheOverlayShowsCounts) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        sh("xdotool key ctrl+alt+s");
        ASSERT_TRUE(eventually([] { return shown_window("^Vexlo snip 2$").has_value(); }, 60s));
        sh("xdotool mousemove 1100 350 mousedown 1 mousemove 1200 400 mousemove 1300 420 mouseup 1");
        ASSERT_TRUE(eventually([&] { return snips().size() == static_cast<std::size_t>(round); }))
            << "the drag was lost";
        EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip [0-9]"); }));
    }
    expect_every_snip_is_the_drag();
}

// A hand that drags as it lets go of the snip key, long before any overlay shows: the drag
// counts and reaches no other window, for the first snip after the start (its overlays still to
// be made) and for later ones.
void SnipFlow::drag_as_the_shortcut_is_pressed() {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        key_then_drag();
        ASSERT_TRUE(eventually([&] { return snips().size() == static_cast<std::size_t>(round); }))
            << "the drag was lost";
        EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip [0-9]"); }));
    }
    expect_every_snip_is_the_drag();
}

TEST_F(SnipFlow, ADragAsTheShortcutIsPressedCounts) {
    drag_as_the_shortcut_is_pressed();
}

// The program stopped from before the snip key until the drag is over, as a loaded machine may
// keep it: the drag waits in the X server, which the key's grab has frozen until the program
// takes the mouse and keyboard, and still counts as dragged.
// Disabled until the input is taken without that freeze: the server hands back pointer input
// that waited frozen with every position at the pointer's last one (and after the keys let go
// meanwhile), so the drag arrives as a click where it ended and no snip is made.
TEST_F(SnipFlow, DISABLED_ADragWhileTheProgramIsStoppedAtTheKeyCounts) {
    ::kill(host.pid, SIGSTOP);
    key_then_drag();
    ::kill(host.pid, SIGCONT);
    ASSERT_TRUE(eventually([&] { return snips().size() == 1; })) << "the drag was lost";
    expect_every_snip_is_the_drag();
}

// Under a window manager, whose frames take a press at once (and with it the mouse until the
// release), as on a user's desktop.
class ManagedSnipFlow : public SnipFlow {
  protected:
    static void SetUpTestSuite() {
        s_managed = std::make_unique<ManagedDisplay>();
        if (!s_managed->start())
            GTEST_SKIP() << "no window manager (openbox) to try it with";
    }
    static void TearDownTestSuite() { s_managed.reset(); }
    static inline std::unique_ptr<ManagedDisplay> s_managed;
};

TEST_F(ManagedSnipFlow, ADragAsTheShortcutIsPressedCounts) {
    drag_as_the_shortcut_is_pressed();
}

// An overlay whose page never draws (its web process stopped, as a hung page would be) doesn't
// keep the desktop: the snip key takes the mouse and keyboard and gives them back within about a
// second, and the snip goes on once the page draws; Escape in that second ends the snip at once.
// Only an overlay's first showing waits for its page (the test page draws no bar, so none is made
// ahead), so each case starts the program afresh.
void SnipFlow::snip_with_pages_stopped(bool escape) {
    // The pages share one web process: the overlays made for this snip load in it too.
    std::optional<StoppedPages> stopped(host.pid);
    ASSERT_GT(stopped->count(), 0u);
    sh("xdotool key ctrl+alt+s");
    if (escape)
        sh("xdotool key Escape");
    // Well under the 20 s a window waits for its page; the limit only catches a hold that lasts
    // as long as that.
    EXPECT_TRUE(eventually(vexlo::test::input_is_free, 10s)) << "the mouse and keyboard are still held";
    if (escape) {
        const fs::path log = dir / "log.txt";
        EXPECT_TRUE(eventually([&] {
            return output_of("cat '" + log.string() + "'").find("snip: ended by Escape") != std::string::npos;
        }));
        stopped.reset();
        EXPECT_FALSE(drive("get_view").is_null());
        EXPECT_FALSE(shown_window("^Vexlo snip [0-9]")) << "the snip went on";
        return;
    }
    stopped.reset();
    overlays_ready();
    sh("xdotool mousemove 1100 350 mousedown 1 mousemove 1200 400 mousemove 1300 420 mouseup 1");
    ASSERT_TRUE(eventually([&] { return snips().size() == 1; })) << "the drag was lost";
    EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip [0-9]"); }));
}

TEST_F(SnipFlow, AnOverlayThatNeverShowsGivesTheMouseAndKeyboardBack) {
    snip_with_pages_stopped(false);
}

TEST_F(SnipFlow, EscapeBeforeTheOverlayShowsEndsTheSnip) {
    snip_with_pages_stopped(true);
}

// Every snip saved is the area the drags above made: 200 × 70 pixels.
void SnipFlow::expect_every_snip_is_the_drag() {
    for (const auto& file : snips()) {
        SCOPED_TRACE(file.string());
        std::optional<vexlo::snip::Picture> picture;
        ASSERT_TRUE(eventually([&] {
            auto p = vexlo::snip::decode_picture(file);
            if (p)
                picture.emplace(std::move(*p));
            return picture.has_value();
        }));
        EXPECT_EQ(picture->w, 200u);
        EXPECT_EQ(picture->h, 70u);
    }
}

TEST_F(SnipFlow, WindowModePicksTheWindowUnderThePointerAndEscapeWritesNothing) {
    sh("xdotool key ctrl+alt+s");
    overlays_ready();
    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip [0-9]"); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(snips().empty());

    sh("xdotool key ctrl+alt+s");
    overlays_ready();
    sh("xdotool key w mousemove 1300 380 sleep 0.3 mousemove 1310 390 sleep 0.3 click 1");
    auto picture = the_snip();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->w, 200u);
    EXPECT_EQ(picture->h, 200u);
    EXPECT_EQ(rgb_of(*picture, 100, 100), 0x0000ffu);
}

TEST_F(SnipFlow, WithTheEditorOffACardShowsAndTheRecentMenuActsOnTheSavedSnip) {
    drive("set", {{"key", "snipEditor"}, {"value", false}});
    sh("xdotool key ctrl+alt+s");
    overlays_ready();
    sh("xdotool mousemove 1100 350 mousedown 1 mousemove 1200 400 mousemove 1300 450 mouseup 1");
    auto picture = the_snip();
    ASSERT_TRUE(picture);

    // The card sits in the bottom-right corner of the monitor the snip was taken on.
    std::optional<Box> card;
    ASSERT_TRUE(eventually([&] { return (card = shown_window("^Vexlo snip$")).has_value(); })) << "no card";
    EXPECT_EQ((std::array{card->x, card->y, card->w, card->h}),
              (std::array{1920 - 368, 1080 - 300, 368, 300}));
    // The pointer resting on it keeps it open through all that follows.
    sh("xdotool mousemove 1700 900");
    // Its page draws the dark card in the window's bottom-right corner, 24 px in from the edges.
    EXPECT_TRUE(eventually([] { return red_at(1920 - 24 - 200, 1080 - 24 - 6) == 0x18; }))
        << "the card's page isn't drawn";
    auto info = drive("card_info");
    ASSERT_TRUE(info.is_object()) << info;
    const fs::path file = snips().at(0);
    EXPECT_EQ(info["id"], file.stem().string());
    if (const char* shot = std::getenv("VEXLO_SCREENSHOT"))
        sh(fmt::format("sleep 1; import -window root '{}'", shot));

    // The Recent menu's snips tab lists it; its Copy puts the PNG on the clipboard.
    auto listed = drive("list_snips");
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(listed[0]["path"], file.string());
    EXPECT_EQ(listed[0]["name"], file.stem().string());
    EXPECT_EQ(listed[0]["thumb"][0], 144);
    EXPECT_TRUE(drive("recent_snip", {{"action", "copy"}, {"path", file.string()}}).is_null());
    sh(fmt::format("xclip -selection clipboard -t image/png -o > '{}'", (dir / "pasted.png").string()));
    auto pasted = vexlo::snip::decode_picture(dir / "pasted.png");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(pasted->rgba, picture->rgba);

    // Delete moves it to the desktop's Trash.
    EXPECT_TRUE(drive("recent_snip", {{"action", "delete"}, {"path", file.string()}}).is_null());
    EXPECT_TRUE(snips().empty());
    EXPECT_TRUE(fs::exists(dir / "share" / "Trash" / "files" / file.filename()));
    EXPECT_TRUE(drive("list_snips").empty());

    // The card's close button closes it.
    sh("xdotool mousemove 1866 1030 click 1");
    EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip$"); })) << "the card stays";
    EXPECT_TRUE(drive("card_info").is_null());
}

TEST_F(SnipFlow, TheBarsSnipAndAreaPickStartTheSameRoad) {
    drive("command", {{"name", "snip"}});
    overlays_ready();
    drive("command", {{"name", "snipCancel"}});
    EXPECT_TRUE(eventually([] { return !shown_window("^Vexlo snip [0-9]"); }));

    // "An area" of the source menu: the pick is recorded, not snipped.
    drive("command", {{"name", "pickArea"}});
    overlays_ready();
    sh("xdotool mousemove 1050 320 mousedown 1 mousemove 1150 400 mousemove 1250 450 mouseup 1");
    EXPECT_TRUE(host.wait_for("recording-1", 60s)) << "no recording started";
    drive("command", {{"name", "stop"}});
    EXPECT_TRUE(host.wait_for("idle-1", 60s));
    EXPECT_TRUE(snips().empty());
}

} // namespace
