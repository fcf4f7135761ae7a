// Pins made by the program's own pin_snip on the test display (scripts/test: Xvfb with
// xcompmgr), with the real pin page in WebKitGTK: where the window opens and what it shows, the
// page commands as a page sends them (the copy pasted by xclip), and the mouse on the page
// (double click, wheel).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/control/commands.hpp"
#include "app/core/state.hpp"
#include "app/snipping/pins.hpp"
#include "desktop_app.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/monitors.hpp"
#include "platform/x11/windows.hpp"
#include "pump.hpp"
#include "snip/picture.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace vexlo;
using namespace vexlo::app;
namespace desktop = platform::desktop;
namespace x11 = platform::x11;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "Vexlo pin";

int sh(const std::string& command) {
    return std::system(command.c_str());
}

using Box = WindowBox;

// The viewable top-level titled "Vexlo pin" (the newest when there are several), or none.
std::optional<Window> pin_window() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    if (!XQueryTree(xd(), DefaultRootWindow(xd()), &root, &parent, &children, &n))
        return found;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (x11::window_title(children[i]) == kTitle && XGetWindowAttributes(xd(), children[i], &a) &&
            a.map_state == IsViewable)
            found = children[i];
    }
    XFree(children);
    return found;
}

std::optional<Box> box_of(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(xd(), w, &a))
        return std::nullopt;
    Box b{.width = a.width, .height = a.height};
    Window child = 0;
    XTranslateCoordinates(xd(), w, DefaultRootWindow(xd()), 0, 0, &b.x, &b.y, &child);
    return b;
}

// The window's pixel at (x, y) as 0xRRGGBB.
std::uint32_t pixel(Window w, int x, int y) {
    XImage* image = XGetImage(xd(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFF;
    std::uint32_t p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

// A 300 x 200 picture in four opaque quarters.
constexpr std::uint32_t kQuarters[4] = {0xE62828, 0x28C83C, 0x283CDC, 0xF0DC1E}; // TL, TR, BL, BR
snip::SharedPicture quarters() {
    auto p = std::make_shared<snip::Picture>();
    p->w = 300, p->h = 200;
    p->rgba.resize(300 * 200 * 4);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            std::uint32_t c = kQuarters[(y >= 100) * 2 + (x >= 150)];
            std::uint8_t* px = &p->rgba[(y * 300 + x) * 4];
            px[0] = c >> 16, px[1] = (c >> 8) & 0xFF, px[2] = c & 0xFF, px[3] = 255;
        }
    return p;
}

// Whether the window shows the quarters 1:1 from its top-left corner.
bool drawn(Window w) {
    const int probes[4][2] = {{20, 20}, {280, 20}, {20, 180}, {280, 180}};
    for (int i = 0; i < 4; ++i)
        if (pixel(w, probes[i][0], probes[i][1]) != kQuarters[i])
            return false;
    return true;
}

// Where pin `label` of a `width` × `height` picture opens in `area`: centred, then moved
// 28 × scale × (n mod 6) right and down.
Box centred(const Rect& area, int width, int height, double scale, const std::string& label) {
    const int n = std::stoi(label.substr(4));
    const int offset = static_cast<int>(28 * scale * (n % 6));
    return {static_cast<int>(area.left + offset + (area.width() - width) / 2),
            static_cast<int>(area.top + offset + (area.height() - height) / 2), width, height};
}

// What a page command answers, as the page would get it.
struct Answered {
    std::mutex lock;
    std::optional<desktop::Answer> answer;
};
desktop::Answer ask(const std::string& name, const std::string& window, json args = json::object()) {
    auto seen = std::make_shared<Answered>();
    desktop::CommandCall call{.name = name,
                              .window = window,
                              .args = std::move(args),
                              .body = {},
                              .headers = {},
                              .reply = desktop::Reply([seen](desktop::Answer a) {
                                  std::scoped_lock lock(seen->lock);
                                  seen->answer = std::move(a);
                              })};
    EXPECT_TRUE(invoke_handler(call)) << name;
    pump_until(
        [&] {
            std::scoped_lock lock(seen->lock);
            return seen->answer.has_value();
        },
        60000ms);
    std::scoped_lock lock(seen->lock);
    return seen->answer.value_or(desktop::Answer{"none", "", {}});
}
std::string text_of(const desktop::Answer& a) {
    return std::string(a.body.begin(), a.body.end());
}

class Pins : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The screen split in two RandR monitors; the right one is not the primary, and GDK,
        // which lists only monitors with an output of their own, does not know it.
        ASSERT_EQ(sh("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && xrandr --setmonitor RIGHT "
                     "960/254x1080/286+960+0 none"),
                  0);
        s_dir = fs::temp_directory_path() / ("vexlo-pins-" + std::to_string(::getpid()));
        start_desktop_app(s_dir);
        ASSERT_EQ(x11::list_monitors().size(), 2u);
    }
    static void TearDownTestSuite() {
        end_desktop_app(s_dir);
        sh("xrandr --delmonitor LEFT; xrandr --delmonitor RIGHT");
    }

    // The RandR monitor `name`, or the primary one.
    static x11::Monitor monitor(std::string_view name = {}) {
        auto all = x11::list_monitors();
        auto it = std::ranges::find_if(
            all, [&](const auto& m) { return name.empty() ? m.primary : m.name == name; });
        EXPECT_NE(it, all.end()) << name;
        return it == all.end() ? x11::Monitor{} : *it;
    }

    // Pins `picture` with the pointer in the middle of `on` (the primary monitor by default);
    // answers its label.
    static std::string pin(snip::SharedPicture picture, double scale, const x11::Monitor& on = monitor()) {
        const Rect& b = on.bounds;
        sh(fmt::format("xdotool mousemove {} {}", b.left + b.width() / 2, b.top + b.height() / 2));
        std::vector<std::string> before;
        for (const auto& [label, p] : the_app().state.lock()->pins)
            before.push_back(label);
        pin_snip(the_app(), std::move(picture), scale);
        for (const auto& [label, p] : the_app().state.lock()->pins)
            if (std::ranges::find(before, label) == before.end())
                return label;
        return {};
    }

    // Closes every pin window the test left open.
    void TearDown() override {
        for (const auto& label : desktop::windows::labels())
            if (label.starts_with("pin-"))
                desktop::windows::destroy(label);
        EXPECT_TRUE(pump_until([] { return the_app().state.lock()->pins.empty(); }, 60000ms));
    }

    static inline fs::path s_dir;
};

TEST_F(Pins, OpensCentredWithThePicturesPixelsAndClosesOnDoubleClick) {
    // The test display has no panels: a work area is the whole monitor.
    const x11::Monitor on = monitor();
    const Rect& area = on.bounds;
    const std::string label = pin(quarters(), 1.5, on);
    ASSERT_FALSE(label.empty());
    // The picture fits, so it is shown 1:1, 42 px (28 × 1.5) right and down of the centre; the
    // offset of a pin numbered 6k is 0, so the test counts it from the label's number.
    const Box box = centred(area, 300, 200, 1.5, label);
    std::optional<Window> w;
    ASSERT_TRUE(pump_until([&] { return (w = pin_window()) && box_of(*w) == box; }, 60000ms))
        << "pin at " << (w ? box_of(*w).value_or(Box{}) : Box{}) << ", wanted " << box;
    EXPECT_TRUE(has_atom(*w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(has_atom(*w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(x11::long_property(xd(), *w, x11::atom(xd(), x11::no_capture_property), XA_CARDINAL))
        << "a pin shows in recordings and snips";
    // Dark from its first frame, never the web view's white: every look until the picture shows
    // finds the page's colour (or a window not drawn yet), else the picture.
    std::set<std::uint32_t> looks;
    EXPECT_TRUE(pump_until(
        [&] {
            looks.insert(pixel(*w, 20, 20));
            return drawn(*w);
        },
        60000ms))
        << std::hex << pixel(*w, 20, 20) << " " << pixel(*w, 280, 180);
    for (std::uint32_t c : looks) {
        const bool dark = (c >> 16) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40;
        EXPECT_TRUE(dark || c == kQuarters[0] || c == 0xFFFFFFFF) << std::hex << c;
    }

    sh(fmt::format("xdotool mousemove {} {} click --repeat 2 --delay 60 1", box.x + 150, box.y + 100));
    EXPECT_TRUE(
        pump_until([&] { return !pin_window() && !the_app().state.lock()->pins.contains(label); }, 60000ms))
        << "a double click closes the pin and forgets its picture";
}

TEST_F(Pins, OpensOnTheMonitorUnderThePointer) {
    for (const auto& on : x11::list_monitors()) {
        SCOPED_TRACE(on.name);
        const std::string label = pin(quarters(), 1.0, on);
        const Box box = centred(on.bounds, 300, 200, 1.0, label);
        std::optional<Window> w;
        EXPECT_TRUE(pump_until([&] { return (w = pin_window()) && box_of(*w) == box; }, 60000ms))
            << "pin at " << (w ? box_of(*w).value_or(Box{}) : Box{}) << ", wanted " << box;
        desktop::windows::destroy(label);
        EXPECT_TRUE(pump_until([&] { return !pin_window(); }, 60000ms));
    }
}

TEST_F(Pins, PageCommandsActOnTheCallingWindowsPin) {
    // A window whose label isn't a pin gets nothing.
    EXPECT_EQ(ask("pin_info", "pin-404").kind, "null");
    auto image = ask("pin_image", "pin-404");
    EXPECT_EQ(image.kind, "bytes");
    EXPECT_TRUE(image.body.empty());
    for (const char* action : {"close", "copy", "edit", "resize"}) {
        auto gone = ask("pin_action", "pin-404", {{"action", action}});
        EXPECT_EQ(gone.kind, "error") << action;
        EXPECT_EQ(text_of(gone), "That pin has gone.") << action;
    }
    EXPECT_EQ(ask("pin_action", "pin-404", {{"action", "resize"}, {"by", "big"}}).kind, "error");

    auto picture = quarters();
    const std::string label = pin(picture, 1.0);
    std::optional<Window> w;
    ASSERT_TRUE(pump_until([&] { return (w = pin_window()) && drawn(*w); }, 60000ms));

    auto info = ask("pin_info", label);
    EXPECT_EQ(json::parse(text_of(info), nullptr, false), (json{{"w", 300}, {"h", 200}}));
    EXPECT_TRUE(ask("pin_image", label).body == picture->rgba);

    // A wheel step up from the program, then one from the page: 300 → 330 → 363, keeping the shape.
    EXPECT_EQ(ask("pin_action", label, {{"action", "resize"}, {"by", 0.1}}).kind, "null");
    EXPECT_TRUE(pump_until([&] { return box_of(*w)->width == 330 && box_of(*w)->height == 220; }, 60000ms));
    const Box at = *box_of(*w);
    sh(fmt::format("xdotool mousemove {} {} click 4", at.x + 100, at.y + 100));
    EXPECT_TRUE(pump_until([&] { return box_of(*w)->width == 363 && box_of(*w)->height == 242; }, 60000ms))
        << box_of(*w).value_or(Box{});
    EXPECT_EQ(box_of(*w)->x, at.x) << "the pin grows from its top-left corner";

    // "copy" puts the picture on the clipboard; another program pastes it whole. xclip runs in
    // the background, as the clipboard is answered by this thread's main loop.
    EXPECT_EQ(ask("pin_action", label, {{"action", "copy"}}).kind, "null");
    const fs::path pasted = s_dir / "pasted.png", done = s_dir / "pasted.done";
    sh(fmt::format("(xclip -selection clipboard -t image/png -o > '{}'; touch '{}') &", pasted.string(),
                   done.string()));
    ASSERT_TRUE(pump_until([&] { return fs::exists(done); }, 60000ms));
    auto copy = snip::decode_picture(pasted);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(copy->w == 300 && copy->h == 200 && copy->rgba == picture->rgba);

    // "edit" makes a new open snip of the pin's picture each time, each with its own id.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ask("pin_action", label, {{"action", "edit"}}).kind, "null");
    {
        auto st = the_app().state.lock();
        ASSERT_EQ(st->open_snips.size(), 2u);
        const OpenSnip& first = st->open_snips[0];
        const OpenSnip& second = st->open_snips[1];
        EXPECT_TRUE(first.id.starts_with("Pin ")) << first.id;
        EXPECT_NE(first.id, second.id);
        EXPECT_EQ(st->editor_current, second.id);
        EXPECT_EQ(second.flat, picture);
        EXPECT_EQ(second.source, picture);
        EXPECT_EQ(second.crop, (snip::Rect{0, 0, 300, 200}));
        EXPECT_TRUE(second.in_session);
        EXPECT_FALSE(second.path);
        EXPECT_FALSE(second.pointer);
        st->open_snips.clear();
        st->editor_current.reset();
    }
    EXPECT_TRUE(pin_window()) << "the pin stays open";

    EXPECT_EQ(ask("pin_action", label, {{"action", "close"}}).kind, "null");
    EXPECT_TRUE(
        pump_until([&] { return !pin_window() && !the_app().state.lock()->pins.contains(label); }, 60000ms));
    EXPECT_EQ(text_of(ask("pin_action", label, {{"action", "close"}})), "That pin has gone.");
}

} // namespace
