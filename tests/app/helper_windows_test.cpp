// The helper windows (camera bubble, recording frame, drawing layer) as the program's own
// creators make them, on the test display (scripts/test: Xvfb with xcompmgr). The desktop layer
// is built as at start and the App registered with the settings loaded from disk, but none of
// the start-up threads run: nothing publishes behind the test's back, so ensure_window is
// called exactly as publish would call it. The X server is then asked what came of it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/control/commands.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/recording/recording.hpp"
#include "desktop_app.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/monitors.hpp"
#include "platform/x11/windows.hpp"
#include "pump.hpp"
#include "shell/config.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace vexlo;
using namespace vexlo::app;
namespace desktop = platform::desktop;
namespace x11 = platform::x11;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A creator that counts its runs around the real one.
struct Runs {
    std::atomic<int> started{0}, finished{0};
};
template <WindowCreator Real> struct Counted {
    static inline Runs runs;
    static Result<void> create(App& app) {
        ++runs.started;
        auto made = Real(app);
        ++runs.finished;
        return made;
    }
};

using Box = WindowBox;
using Seen = SeenWindow;

std::optional<Seen> seen(const std::string& title) {
    return seen_window(title);
}

// Runs the main loop until the window titled `title` is shown at `box`; answers what is seen.
std::optional<Seen> shown_at(const std::string& title, const Box& box) {
    pump_until(
        [&] {
            auto s = seen(title);
            return s && s->viewable && s->box == box;
        },
        60000ms);
    return seen(title);
}

// Index in the stacking order, bottom first; -1 when absent.
int stacking_index(Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    int at = -1;
    if (XQueryTree(xd(), DefaultRootWindow(xd()), &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i)
            if (children[i] == w)
                at = static_cast<int>(i);
        XFree(children);
    }
    return at;
}

constexpr const char* kBubble = "Vexlo camera";
constexpr const char* kFrame = "Vexlo frame";
constexpr const char* kDraw = "Vexlo drawing";

// The recorded area of these tests: 1000 x 600 at (300, 200).
constexpr Rect kArea{300, 200, 1300, 800};

class HelperWindows : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("vexlo-helpers-" + std::to_string(::getpid()));
        start_desktop_app(s_dir);
        auto monitors = x11::list_monitors();
        auto primary = std::ranges::find_if(monitors, &x11::Monitor::primary);
        ASSERT_NE(primary, monitors.end());
        s_monitor = *primary;
    }

    static void TearDownTestSuite() { end_desktop_app(s_dir); }

    void SetUp() override {
        for (Runs* runs : {&Counted<create_bubble_window>::runs, &Counted<create_frame_window>::runs,
                           &Counted<create_draw_window>::runs})
            runs->started = runs->finished = 0;
    }

    // A recording of `source` with the camera and drawing on: the state wants all three.
    void record(engine::CaptureTarget source) {
        App& app = the_app();
        auto st = app.state.lock();
        st->phase = Phase::Recording;
        source.monitor = s_monitor.handle;
        st->source = source;
        st->settings.camera = true;
        st->bar_visible = true;
        st->drawing = true;
    }

    static engine::CaptureTarget area(Rect rect) {
        return {.kind = engine::TargetKind::Area, .area = rect, .label = "Area"};
    }

    // Back to idle: publish then wants none of the windows.
    void TearDown() override {
        App& app = the_app();
        {
            auto st = app.state.lock();
            st->phase = Phase::Idle;
            st->source.reset();
            st->settings.camera = false;
            st->bar_visible = false;
            st->drawing = false;
        }
        for (const char* label : {"bubble", "frame", "draw"})
            ensure_window(app, label, false, nullptr);
        EXPECT_TRUE(pump_until(
            [] { return titled(kBubble).empty() && titled(kFrame).empty() && titled(kDraw).empty(); },
            60000ms));
    }

    static inline fs::path s_dir;
    static inline x11::Monitor s_monitor;
};

TEST_F(HelperWindows, EachOpensOnceSeeThroughOnTopAndWhereItBelongs) {
    {
        auto st = the_app().state.lock();
        st->settings.size = "L";
        st->settings.corner = "tl";
    }
    record(area(kArea));
    struct Case {
        const char* label;
        WindowCreator creator;
        Runs& runs;
        const char* title;
        Box box;
        bool no_capture, takes_focus, click_through;
    } cases[] = {
        // clang-format off
        // The bubble: 272 logical pixels ("L"), 8 in from the area's top-left corner, out of
        // captures until its page shows the camera's picture.
        {"bubble", Counted<create_bubble_window>::create, Counted<create_bubble_window>::runs, kBubble,
         {308, 208, 272, 272}, true, true, false},
        // The frame: the area grown by 4 on every side, out of captures, never takes the mouse.
        {"frame", Counted<create_frame_window>::create, Counted<create_frame_window>::runs, kFrame,
         {296, 196, 1008, 608}, true, false, true},
        // The drawing layer: the area itself, one row taller (not taken for a full-screen window).
        {"draw", Counted<create_draw_window>::create, Counted<create_draw_window>::runs, kDraw,
         {300, 200, 1000, 601}, false, true, false},
        // clang-format on
    };
    App& app = the_app();
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Two publishes in a row: the second finds the creation running and starts none.
        ensure_window(app, c.label, true, c.creator);
        ensure_window(app, c.label, true, c.creator);
        ASSERT_TRUE(pump_until([&] { return c.runs.finished >= 1; }, 60000ms)) << "the creation never ended";
        auto s = shown_at(c.title, c.box);
        ASSERT_TRUE(s) << "no window";
        EXPECT_EQ(c.runs.started, 1);
        EXPECT_EQ(titled(c.title).size(), 1u);
        EXPECT_TRUE(s->viewable);
        EXPECT_EQ(s->box, c.box);
        EXPECT_EQ(s->depth, 32) << "a visual with alpha, for the see-through parts";
        EXPECT_TRUE(s->undecorated);
        // The drawing layer lies in the ordinary windows' layer, so that the bar stays above it.
        EXPECT_EQ(s->above, std::string_view(c.label) != "draw");
        EXPECT_TRUE(s->skip_taskbar);
        EXPECT_EQ(s->no_capture, c.no_capture);
        EXPECT_EQ(s->takes_focus, c.takes_focus);
        EXPECT_EQ(s->input_rects == 0, c.click_through);
    }
    // Each later layer raises the earlier windows the user works with above itself: the bubble
    // stays on the frame, and on the drawing layer that would otherwise take its clicks.
    auto bubble = seen(kBubble), frame = seen(kFrame), draw = seen(kDraw);
    ASSERT_TRUE(bubble && frame && draw);
    EXPECT_GT(stacking_index(bubble->id), stacking_index(frame->id));
    EXPECT_GT(stacking_index(bubble->id), stacking_index(draw->id));
}

// A window of another program, to be recorded.
struct OtherWindow {
    Window id = XCreateSimpleWindow(xd(), DefaultRootWindow(xd()), 500, 300, 640, 400, 0, 0, 0xffffff);
    OtherWindow() {
        XMapWindow(xd(), id);
        XSync(xd(), False);
    }
    ~OtherWindow() {
        XDestroyWindow(xd(), id);
        XSync(xd(), False);
    }
};

TEST_F(HelperWindows, BubbleAndFrameFollowWhatIsRecorded) {
    OtherWindow other;
    record(area(kArea));
    App& app = the_app();
    auto& bubble_runs = Counted<create_bubble_window>::runs;
    auto& frame_runs = Counted<create_frame_window>::runs;
    ensure_window(app, "bubble", true, Counted<create_bubble_window>::create);
    ensure_window(app, "frame", true, Counted<create_frame_window>::create);
    // The creators place their windows from the state they read; the cases start after them.
    ASSERT_TRUE(pump_until([&] { return bubble_runs.finished == 1 && frame_runs.finished == 1; }, 60000ms));

    Rect work{};
    for (const auto& m : desktop::monitors())
        if (m.primary)
            work = m.workarea;
    struct Case {
        const char* name;
        std::optional<engine::CaptureTarget> source; // none: idle
        const char* size;
        const char* corner;
        Box bubble;
        std::optional<Box> frame;
    } cases[] = {
        // clang-format off
        {"area, S, bottom right", area(kArea), "S", "br", {1132, 632, 160, 160}, Box{296, 196, 1008, 608}},
        {"area, M, bottom left", area(kArea), "M", "bl", {308, 584, 208, 208}, std::nullopt},
        {"area, L, top right", area(kArea), "L", "tr", {1020, 208, 272, 272}, std::nullopt},
        {"area, unknown size and no corner: M at the bottom right", area(kArea), "XL", "",
         {1084, 584, 208, 208}, std::nullopt},
        {"a recorded window",
         engine::CaptureTarget{.kind = engine::TargetKind::Window, .handle = other.id, .label = "Other"}, "S", "tl",
         {508, 308, 160, 160}, Box{496, 296, 648, 408}},
        {"idle: the work area's corner", std::nullopt, "L", "tl", {work.left + 8, work.top + 8, 272, 272}, std::nullopt},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto st = app.state.lock();
            st->settings.size = c.size;
            st->settings.corner = c.corner;
            if (c.source) {
                st->source = *c.source;
                st->source->monitor = s_monitor.handle;
            } else {
                st->phase = Phase::Idle;
                st->source.reset();
            }
        }
        place_bubble(app);
        place_frame(app);
        auto bubble = shown_at(kBubble, c.bubble);
        ASSERT_TRUE(bubble);
        EXPECT_EQ(bubble->box, c.bubble);
        if (c.frame) {
            auto frame = shown_at(kFrame, *c.frame);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->box, *c.frame);
        }
    }
}

TEST_F(HelperWindows, TheBubbleGoesBackToItsCornerWhenATakeEnds) {
    record(area(kArea));
    App& app = the_app();
    std::uint64_t take = 0;
    {
        auto st = app.state.lock();
        st->settings.size = "M";
        st->settings.corner = "br";
        take = ++st->take;
    }
    auto& runs = Counted<create_bubble_window>::runs;
    ensure_window(app, "bubble", true, Counted<create_bubble_window>::create);
    ASSERT_TRUE(pump_until([&] { return runs.finished == 1; }, 60000ms));
    Rect work{};
    for (const auto& m : desktop::monitors())
        if (m.primary)
            work = m.workarea;

    std::jthread follower([&app, take] { follow_take(app, take); });
    auto bubble = shown_at(kBubble, {1084, 584, 208, 208});
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->box, (Box{1084, 584, 208, 208})) << "in the recorded area's corner";
    // Discarded: idle with the take's source still noted and no saved recording to hide the bubble.
    app.state.lock()->phase = Phase::Idle;
    const Box rest{work.right - 8 - 208, work.bottom - 8 - 208, 208, 208};
    bubble = shown_at(kBubble, rest);
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->box, rest) << "back in the work area's corner";
}

TEST_F(HelperWindows, UnwantedWindowsCloseAlsoWhenTheyStopBeingWantedDuringTheirCreation) {
    App& app = the_app();
    auto& runs = Counted<create_bubble_window>::runs;
    auto set_camera = [&](bool on) {
        auto st = app.state.lock();
        st->settings.camera = on;
    };
    auto settle = [] { pump_until([] { return false; }, 500ms); };
    record(area(kArea));
    // The bubble's page finds no camera here; its one message to the bar would publish, and so
    // close or open windows, in the middle of the steps below.
    app.state.lock()->camera_missing_told = true;

    // The camera goes off while the bubble is being built: the window closes as soon as its
    // creation ends, without waiting for another publish.
    ensure_window(app, "bubble", true, Counted<create_bubble_window>::create);
    set_camera(false);
    ensure_window(app, "bubble", false, Counted<create_bubble_window>::create);
    ASSERT_TRUE(pump_until([&] { return runs.finished == 1; }, 60000ms));
    EXPECT_TRUE(pump_until([] { return titled(kBubble).empty(); }, 60000ms)) << "the bubble stayed open";
    settle();
    EXPECT_TRUE(titled(kBubble).empty());

    // Off and on again during the creation: the window stays.
    set_camera(true);
    ensure_window(app, "bubble", true, Counted<create_bubble_window>::create);
    ensure_window(app, "bubble", false, Counted<create_bubble_window>::create);
    ensure_window(app, "bubble", true, Counted<create_bubble_window>::create);
    ASSERT_TRUE(pump_until([&] { return runs.finished >= 2; }, 60000ms));
    settle();
    auto bubble = seen(kBubble);
    ASSERT_TRUE(bubble);
    EXPECT_TRUE(bubble->viewable);
    EXPECT_EQ(runs.started, 2);

    // No longer wanted: destroyed at once.
    set_camera(false);
    ensure_window(app, "bubble", false, Counted<create_bubble_window>::create);
    EXPECT_TRUE(pump_until([] { return titled(kBubble).empty(); }, 60000ms));

    // A creator that fails leaves a log line and frees the label for the next try. The drawing
    // layer of a screen recording then covers that screen's whole monitor.
    int saved_stderr = ::dup(2);
    auto log = fs::temp_directory_path() / ("vexlo-helpers-log-" + std::to_string(::getpid()));
    int log_fd = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(log_fd, 2);
    ensure_window(app, "draw", true, [](App&) -> Result<void> { return fail("The test said no."); });
    bool logged = pump_until([&] {
        std::ifstream in(log);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        return text.find("draw window: The test said no.\n") != std::string::npos;
    });
    ::dup2(saved_stderr, 2);
    ::close(log_fd);
    ::close(saved_stderr);
    fs::remove(log);
    EXPECT_TRUE(logged) << "no log line for the failed creation";
    record({.kind = engine::TargetKind::Screen, .handle = s_monitor.handle, .label = "Screen 1"});
    ensure_window(app, "draw", true, create_draw_window);
    const auto& b = s_monitor.bounds;
    // The screen, one row taller (not taken for a full-screen window).
    Box screen{b.left, b.top, static_cast<int>(b.width()), static_cast<int>(b.height()) + 1};
    auto draw = shown_at(kDraw, screen);
    ASSERT_TRUE(draw) << "the label stayed taken after the failure";
    EXPECT_EQ(draw->box, screen);
}

} // namespace
