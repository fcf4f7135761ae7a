// The snip overlays as the program makes them, on the test display (scripts/test: Xvfb with
// xcompmgr), from a snapshot the test makes up: two screens side by side on the display's one
// screen, each filled with a picture that tells its pixels apart. The desktop layer is built as
// at start and the App registered; the test calls start_snip and the actions as the pages would
// and asks the X server what came of it, and reads back the files a pick writes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/control/actions.hpp"
#include "app/control/commands.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/snipping/snip_start.hpp"
#include "desktop_app.hpp"
#include "managed_display.hpp"
#include "platform/desktop/application.hpp"
#include "platform/desktop/window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/windows.hpp"
#include "pump.hpp"
#include "shell/config.hpp"
#include "snip/picture.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace vexlo;
using namespace vexlo::app;
namespace desktop = platform::desktop;
namespace x11 = platform::x11;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::optional<SeenWindow> seen(const std::string& title) {
    return seen_window(title);
}

bool shown(const std::string& title) {
    auto s = seen(title);
    return s && s->viewable;
}

// None shown: a snip's end hides them, kept loaded for the next.
bool no_overlays() {
    return !shown("Vexlo snip 1") && !shown("Vexlo snip 2");
}

// A picture whose every pixel tells where it is: red = x, green = y (mod 256), blue = `tag`.
snip::SharedPicture marked(std::uint32_t w, std::uint32_t h, std::uint8_t tag) {
    snip::Picture p = snip::blank_picture(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = p.rgba.data() + (std::size_t{y} * w + x) * 4;
            px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = tag,
            px[3] = 255;
        }
    return std::make_shared<const snip::Picture>(std::move(p));
}

constexpr Rect kLeft{0, 0, 960, 1080}, kRight{960, 0, 1920, 1080};

// The made-up snapshot, and a gate the test may close to hold a snapshot back.
struct Snapshots {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    int taken = 0;
    std::uint8_t tag = 1; // the left screen's picture's blue; the right one's is one more

    Result<snip::Snapshot> take() {
        std::unique_lock l(lock);
        ++taken;
        changed.notify_all();
        changed.wait(l, [&] { return !held; });
        snip::Snapshot s;
        s.screens.push_back({marked(960, 1080, tag), 1, "left", kLeft, true});
        s.screens.push_back(
            {marked(960, 1080, static_cast<std::uint8_t>(tag + 1)), 2, "right", kRight, false});
        return s;
    }
    void hold(bool on) {
        std::scoped_lock l(lock);
        held = on;
        changed.notify_all();
    }
};
Snapshots g_snapshots;

class SnipWindows : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("vexlo-snip-windows-" + std::to_string(::getpid()));
        ::setenv("VEXLO_OUTPUT_DIR", (s_dir / "out").c_str(), 1);
        start_desktop_app(s_dir);
        the_app().take_snapshot = [] { return g_snapshots.take(); };
    }
    static void TearDownTestSuite() { end_desktop_app(s_dir); }

    void SetUp() override {
        std::system("xdotool mousemove 1500 500");
        fs::remove_all(snips());
    }
    void TearDown() override {
        g_snapshots.hold(false);
        g_snapshots.tag = 1;
        run_action(the_app(), "snipCancel", std::nullopt);
        EXPECT_TRUE(pump_until(no_overlays, 60000ms));
    }

    static fs::path snips() { return s_dir / "out" / "Snips"; }

    // Starts a snip and waits until both overlays show.
    void open_overlays() {
        start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
        ASSERT_TRUE(pump_until([] { return shown("Vexlo snip 1") && shown("Vexlo snip 2"); }, 60000ms));
    }

    // The one picture file written to the snips folder, once there is one.
    std::optional<snip::Picture> written() {
        std::optional<fs::path> file;
        pump_until(
            [&] {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(snips(), ec))
                    if (entry.path().extension() == ".png" && fs::file_size(entry.path(), ec) > 0)
                        file = entry.path();
                return file.has_value();
            },
            60000ms);
        if (!file)
            return std::nullopt;
        auto picture = snip::decode_picture(*file);
        return picture ? std::optional(std::move(*picture)) : std::nullopt;
    }

    static inline fs::path s_dir;
};

TEST_F(SnipWindows, OneOverlayPerScreenCoveringItOnTopAndOutOfCaptures) {
    open_overlays();
    const struct {
        const char* title;
        Rect box;
    } cases[] = {{"Vexlo snip 1", kLeft}, {"Vexlo snip 2", kRight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_TRUE(pump_until([&] { return seen(c.title)->box == box_of(c.box); }));
        auto s = seen(c.title);
        EXPECT_TRUE(s->above);
        EXPECT_TRUE(s->skip_taskbar);
        EXPECT_TRUE(s->no_capture);
    }
    // The pointer's screen (the right one) has the keyboard.
    Window focus = 0;
    int revert = 0;
    EXPECT_TRUE(pump_until([&] {
        XGetInputFocus(xd(), &focus, &revert);
        auto right = seen("Vexlo snip 2");
        return right && (focus == right->id || x11::window_title(focus) == "Vexlo snip 2");
    }));
    // A picture snip leaves the bar in snip mode.
    EXPECT_EQ(the_app().state.lock()->settings.barMode, "snip");

    // While they are open, another start does nothing.
    const int taken = g_snapshots.taken;
    start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(g_snapshots.taken, taken);
    EXPECT_EQ(titled("Vexlo snip 1").size(), 1u);

    // Cancelling closes them and writes nothing.
    run_action(the_app(), "snipCancel", std::nullopt);
    EXPECT_TRUE(pump_until(no_overlays));
    EXPECT_FALSE(the_app().state.lock()->snapshot.has_value());
    EXPECT_FALSE(fs::exists(snips()) && !fs::is_empty(snips()));
}

// From the start until the snapshot is stored, a second start is refused; the moment the gate
// opens, the snapshot is in the state, so no start slips in between.
TEST_F(SnipWindows, ASecondStartIsRefusedUntilTheSnapshotIsStored) {
    g_snapshots.hold(true);
    const int taken = g_snapshots.taken;
    start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
    {
        std::unique_lock l(g_snapshots.lock);
        ASSERT_TRUE(g_snapshots.changed.wait_for(l, 5s, [&] { return g_snapshots.taken == taken + 1; }));
    }
    start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
    EXPECT_TRUE(snip_starting());

    std::atomic<bool> watching{true}, gap{false};
    std::thread watcher([&] {
        while (watching) {
            auto st = the_app().state.lock();
            if (!snip_starting() && !st->snapshot)
                gap = true;
        }
    });
    g_snapshots.hold(false);
    EXPECT_TRUE(pump_until([] { return shown("Vexlo snip 1") && shown("Vexlo snip 2"); }, 60000ms));
    watching = false;
    watcher.join();
    EXPECT_FALSE(gap) << "the start flag was cleared before the snapshot was stored";
    EXPECT_EQ(g_snapshots.taken, taken + 1);
}

// A snip whose thread can't be made says so and leaves nothing behind: the next start works.
TEST_F(SnipWindows, ASnipWhoseThreadCantStartLeavesSnipsStartable) {
    pthread_attr_t usual, huge;
    ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
    pthread_attr_init(&huge);
    // No thread gets a stack of 64 TiB: every thread started meanwhile fails.
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 46), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
    pthread_setattr_default_np(&usual);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&usual);
    EXPECT_FALSE(snip_starting());
    EXPECT_EQ(std::exchange(the_app().state.lock()->error, std::nullopt), "The snip couldn't start.");
    open_overlays();
}

// The tray's "Snip" opens the overlays at once; its "Snip in 5 s" counts down first.
TEST_F(SnipWindows, TheTraysSnipItems) {
    run_action(the_app(), "snipIn5", std::nullopt, {}, Sender::Program);
    EXPECT_EQ(the_app().state.lock()->snipCountdown, 5u);
    run_action(the_app(), "snipCountdownCancel", std::nullopt);
    run_action(the_app(), "snipNow", std::nullopt, {}, Sender::Program);
    EXPECT_TRUE(pump_until([] { return shown("Vexlo snip 1") && shown("Vexlo snip 2"); }, 60000ms));
    pump_until([] { return false; }, 1500ms);
    EXPECT_FALSE(the_app().state.lock()->snipCountdown.has_value());
}

TEST_F(SnipWindows, APickedRectangleIsSavedAsExactlyThatPart) {
    the_app().state.lock()->settings.snipSave = true;
    open_overlays();
    run_action(the_app(), "snipPicked",
               json{{"index", 1}, {"kind", "rect"}, {"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}});
    EXPECT_TRUE(pump_until(no_overlays));
    auto picture = written();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->w, 30u);
    ASSERT_EQ(picture->h, 40u);
    const std::uint8_t* first = picture->rgba.data();
    EXPECT_EQ((std::array{first[0], first[1], first[2], first[3]}),
              (std::array<std::uint8_t, 4>{10, 20, 2, 255}));
    const std::uint8_t* last = first + (40 * 30 - 1) * 4;
    EXPECT_EQ((std::array{last[0], last[1], last[2]}), (std::array<std::uint8_t, 3>{39, 59, 2}));
    {
        auto st = the_app().state.lock();
        ASSERT_FALSE(st->open_snips.empty());
        EXPECT_EQ(st->open_snips.back().path->stem().string(), st->open_snips.back().id);
        EXPECT_EQ(st->settings.snipLastArea, (SnipArea{"screen:right", 970, 20, 1000, 60}));
    }
    // The clipboard holds the same picture, for another program to paste.
    EXPECT_TRUE(pump_until([] { return the_app().state.lock()->last_copied.has_value(); }));
    auto pasting = std::async(std::launch::async, [] {
        return std::system(
            ("xclip -selection clipboard -t image/png -o > '" + (s_dir / "pasted.png").string() + "'")
                .c_str());
    });
    pump_until([&] { return pasting.wait_for(0s) == std::future_status::ready; }, 60000ms);
    ASSERT_EQ(pasting.get(), 0);
    auto pasted = snip::decode_picture(s_dir / "pasted.png");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(pasted->w, 30u);
    EXPECT_EQ(pasted->rgba, picture->rgba);

    // A second pick finds no snapshot and does nothing.
    run_action(the_app(), "snipPicked", json{{"index", 0}, {"kind", "screen"}});
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(std::distance(fs::directory_iterator(snips()), fs::directory_iterator()), 1);
}

// A kept overlay shown again has its shaded picture on the screen as soon as it maps, before GTK
// draws it: the main loop never runs between the show and the reading.
// A press anywhere on an overlay the moment it maps reaches its page: the page is laid out over
// the whole screen as the window maps, whether the overlay was made for this snip, made ahead at
// the display's size, or kept from a snip of the same screens. GTK lays out a window resized
// while hidden only some time after it maps, and a drag begun in that time was lost.
TEST_F(SnipWindows, AnOverlaysPageCoversItsScreenAsItMaps) {
    struct Mapped {
        std::string title;
        int width, height;
    };
    static std::vector<Mapped> mapped;
    const guint map_signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        map_signal, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
            auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
            const char* title = GTK_IS_WINDOW(widget) ? gtk_window_get_title(GTK_WINDOW(widget)) : nullptr;
            if (title && std::string_view(title).starts_with("Vexlo snip ")) {
                GtkAllocation page{};
                gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(widget)), &page);
                mapped.push_back({title, page.width, page.height});
            }
            return TRUE;
        },
        nullptr, nullptr);
    const auto forget_overlays = [] {
        desktop::windows::destroy("snip-0");
        desktop::windows::destroy("snip-1");
    };
    const struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"made for the snip", forget_overlays},
        {"made ahead", [&] { forget_overlays(), prepare_snip_overlays(); }},
        {"kept", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        mapped.clear();
        open_overlays();
        run_action(the_app(), "snipCancel", std::nullopt);
        ASSERT_TRUE(pump_until(no_overlays));
        ASSERT_EQ(mapped.size(), 2u);
        for (const auto& m : mapped)
            EXPECT_EQ((std::pair{m.width, m.height}), (std::pair{960, 1080})) << m.title;
    }
    g_signal_remove_emission_hook(map_signal, hook);
}

TEST_F(SnipWindows, AKeptOverlayShowsItsShadedPictureAsItMaps) {
    open_overlays();
    run_action(the_app(), "snipCancel", std::nullopt);
    ASSERT_TRUE(pump_until(no_overlays));
    const auto picture = marked(960, 1080, 3);
    const auto backdrop = desktop::Backdrop::from_rgba(picture->rgba, 960, 1080, 0.38);
    const auto id = desktop::windows::x11_id("snip-0");
    ASSERT_TRUE(id);
    desktop::windows::set_backdrop("snip-0", backdrop);
    desktop::windows::show("snip-0");
    gdk_display_sync(gdk_display_get_default());
    // A window manager, where there is one, maps it in its own time.
    const auto until = std::chrono::steady_clock::now() + 60s;
    XWindowAttributes a{};
    while (XGetWindowAttributes(xd(), *id, &a) && a.map_state != IsViewable &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(a.map_state, IsViewable);
    for (const auto& [x, y] : {std::pair{0, 0}, {517, 733}, {959, 1079}}) {
        SCOPED_TRACE(fmt::format("({}, {})", x, y));
        std::uint32_t want = 0;
        std::memcpy(&want, backdrop->xrgb().data() + (std::size_t(y) * 960 + x) * 4, 4);
        XImage* image = XGetImage(xd(), *id, x, y, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        const unsigned long got = XGetPixel(image, 0, 0) & 0xFFFFFFu;
        XDestroyImage(image);
        EXPECT_EQ(got, want & 0xFFFFFFu);
    }
    desktop::windows::hide("snip-0");
    desktop::windows::set_backdrop("snip-0", nullptr);
}

// What an overlay window shows at a few places away from its toolbar and magnifier, read over a
// connection of its own, so that a thread may watch while the test's thread runs the main loop.
struct OverlayFrame {
    bool viewable = false;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB at kSpots
    std::uint32_t toolbar = 0;         // at the middle of the toolbar's place
};
constexpr std::pair<int, int> kSpots[] = {{100, 900}, {820, 320}, {300, 640}, {700, 1000}};

OverlayFrame read_overlay(Display* display, Window id) {
    OverlayFrame out;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, id, &a) || a.map_state != IsViewable)
        return out;
    out.viewable = true;
    const auto pixel = [&](int x, int y) -> std::uint32_t {
        XImage* image = XGetImage(display, id, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const auto p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFFu);
        XDestroyImage(image);
        return p;
    };
    for (const auto& [x, y] : kSpots)
        out.pixels.push_back(pixel(x, y));
    out.toolbar = pixel(480, 30);
    return out;
}

// The shaded picture of `marked` at (x, y), as 0xRRGGBB, give or take rounding.
bool shows_marked(std::uint32_t pixel, int x, int y, std::uint8_t tag) {
    const auto near = [](int got, int want) { return std::abs(got - int(std::lround(want * 0.62))) <= 2; };
    return near(int(pixel >> 16), x & 0xFF) && near(int((pixel >> 8) & 0xFF), y & 0xFF) &&
           near(int(pixel & 0xFF), tag);
}

// Under a window manager, which maps a window in its own time: the program's windows are framed
// by it, so they are found by their own X ids here.
class ManagedSnipWindows : public SnipWindows {
  protected:
    static void SetUpTestSuite() {
        s_managed = std::make_unique<ManagedDisplay>();
        if (!s_managed->start())
            GTEST_SKIP() << "no window manager (openbox) to try it with";
        SnipWindows::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        SnipWindows::TearDownTestSuite();
        s_managed.reset();
    }
    static inline std::unique_ptr<ManagedDisplay> s_managed;
};

// A snip's overlays never show the picture of the snip before: from its first frame on, a kept
// overlay shows this snip's screen, and its page holds no picture between snips.
TEST_F(ManagedSnipWindows, AKeptOverlayNeverShowsTheLastSnipsPicture) {
    start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
    std::optional<std::uint64_t> id;
    ASSERT_TRUE(pump_until(
        [&] { return (id = desktop::windows::x11_id("snip-1")) && read_overlay(xd(), *id).viewable; }));
    // The page's own picture, with the window's backdrop taken away, is the last snip's.
    desktop::windows::set_backdrop("snip-1", nullptr);
    ASSERT_TRUE(pump_until([&] {
        const OverlayFrame f = read_overlay(xd(), *id);
        return f.viewable &&
               std::ranges::all_of(std::views::iota(std::size_t{0}, std::size(kSpots)), [&](auto i) {
                   return shows_marked(f.pixels[i], kSpots[i].first, kSpots[i].second, 2);
               });
    }));
    // A box dragged on it, as a user picks: the overlays close with it on show.
    std::system("xdotool mousemove 1100 200 mousedown 1 mousemove 1500 600 mousemove 1910 1050");
    ASSERT_TRUE(pump_until([&] {
        const OverlayFrame f = read_overlay(xd(), *id);
        return f.viewable && (f.pixels[1] & 0xFF) == 2; // (820, 320) inside the box, not shaded
    }));
    std::system("xdotool mouseup 1");
    ASSERT_TRUE(pump_until([&] { return !read_overlay(xd(), *id).viewable; }));

    // The next snip, of other screens, watched frame by frame from its first.
    g_snapshots.tag = 100;
    std::atomic<bool> watching{true};
    std::vector<OverlayFrame> frames;
    std::thread watcher([&] {
        Display* own = XOpenDisplay(nullptr);
        ASSERT_NE(own, nullptr);
        while (watching)
            if (OverlayFrame f = read_overlay(own, *id); f.viewable)
                frames.push_back(std::move(f));
        XCloseDisplay(own);
    });
    start_snip(the_app(), SnipFor::Picture, SnipFrom::Elsewhere);
    // Until the page has drawn this snip: its toolbar shows over this snip's picture.
    const bool drawn = pump_until([&] {
        const OverlayFrame f = read_overlay(xd(), *id);
        return f.viewable && !shows_marked(f.toolbar, 480, 30, 101) &&
               shows_marked(f.pixels[0], kSpots[0].first, kSpots[0].second, 101);
    });
    watching = false;
    watcher.join();
    ASSERT_TRUE(drawn);
    ASSERT_FALSE(frames.empty());
    for (std::size_t n = 0; n < frames.size(); ++n)
        for (std::size_t i = 0; i < std::size(kSpots); ++i) {
            SCOPED_TRACE(
                fmt::format("frame {} of {}, ({}, {})", n, frames.size(), kSpots[i].first, kSpots[i].second));
            ASSERT_TRUE(shows_marked(frames[n].pixels[i], kSpots[i].first, kSpots[i].second, 101))
                << fmt::format("{:06x}", frames[n].pixels[i]);
        }
}

TEST_F(SnipWindows, AFreehandSnipIsTransparentOutsideItsOutline) {
    the_app().state.lock()->settings.snipSave = true;
    open_overlays();
    run_action(the_app(), "snipPicked",
               json{{"index", 0}, {"kind", "free"}, {"points", {{100, 100}, {200, 100}, {100, 200}}}});
    auto picture = written();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->w, 100u);
    ASSERT_EQ(picture->h, 100u);
    auto alpha = [&](int x, int y) { return picture->rgba[(y * 100 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(5, 5), 255);
    EXPECT_EQ(alpha(95, 95), 0);
    EXPECT_EQ(alpha(60, 60), 0);
    EXPECT_EQ(alpha(30, 60), 255);
}

} // namespace
