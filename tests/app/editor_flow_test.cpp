// The snip editor in the program itself, run by the WebKitGTK test host with a test page in place
// of the bar: a snip taken with the editor on opens in it, a rectangle drawn with the mouse is
// saved into the snip's file a second later, and closing the window keeps the rectangle as a
// mark in the snip store. Needs the test display (with its compositor) and session bus of
// scripts/test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driven_program.hpp"
#include "platform/webkit/host_process.hpp"
#include "shown_window.hpp"
#include "snip/picture.hpp"
#include "snip/store.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Asks the window named `name` to close, as a window manager's close button would.
void ask_to_close(const std::string& name) {
    const std::string id =
        output_of("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -n1");
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(id);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
}

// How many pixels of `p` are the rectangle tool's yellow.
int yellow_pixels(const vexlo::snip::Picture& p) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4)
        n += p.rgba[i] > 240 && p.rgba[i + 1] > 190 && p.rgba[i + 1] < 215 && p.rgba[i + 2] < 20;
    return n;
}

// Hears top-level windows being mapped, from before the snip is taken.
struct EditorMapWatch {
    Display* d = XOpenDisplay(nullptr);
    EditorMapWatch() {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
    }
    ~EditorMapWatch() { XCloseDisplay(d); }
};

// The window titled as the editor is, `w` or one inside it (a window manager's frame). The title
// is read as UTF-8: once it names the snip it holds a dash that WM_NAME doesn't carry as text.
std::optional<Window> titled_editor(Display* d, Window w, int depth = 0) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* name = nullptr;
    std::optional<Window> found;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &left,
                           &name) == Success &&
        name && std::string_view(reinterpret_cast<char*>(name), count).starts_with("Edit snip"))
        found = w;
    if (name)
        XFree(name);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!found && depth < 2 && XQueryTree(d, w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n && !found; ++i)
            found = titled_editor(d, children[i], depth + 1);
    if (children)
        XFree(children);
    return found;
}

struct FirstFrame {
    Rgb stage_centre;
    int light_in_toolbar = 0; // pixels of a light control (the Copy button) along the toolbar
};

// The screen in the editor's area at the first moment it shows the editor rather than the green
// desktop under it: the middle of the stage and a row through the toolbar.
std::optional<FirstFrame> first_editor_frame(EditorMapWatch& watch, std::chrono::seconds limit) {
    Display* d = watch.d;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<Window> editor;
    while (!editor && std::chrono::steady_clock::now() < end) {
        while (XPending(d) && !editor) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify)
                editor = titled_editor(d, e.xmap.window);
        }
        if (!editor)
            std::this_thread::sleep_for(1ms);
    }
    if (!editor)
        return std::nullopt;
    XWindowAttributes a{};
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d, *editor, &a) ||
        !XTranslateCoordinates(d, *editor, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return std::nullopt;
    const auto read = [&](int left, int top, int width) {
        std::vector<Rgb> out;
        if (XImage* image = XGetImage(d, DefaultRootWindow(d), left, top, width, 1, AllPlanes, ZPixmap)) {
            for (int i = 0; i < width; ++i) {
                const unsigned long p = XGetPixel(image, i, 0);
                out.push_back({int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)});
            }
            XDestroyImage(image);
        }
        return out;
    };
    // The editor's colours are greys; the desktop is green, dimmed while the overlay is there.
    const auto grey = [](const Rgb& c) { return std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12; };
    const int toolbar_y = y + 24;
    const int stage_y = y + (97 + a.height - 64) / 2;
    while (std::chrono::steady_clock::now() < end) {
        const auto toolbar = read(x + 8, toolbar_y, a.width - 16);
        const auto stage = read(x + 8, stage_y, a.width - 16);
        if (toolbar.empty() || stage.empty())
            return std::nullopt;
        // Most of both rows: the window is on the screen, not only a window of another program.
        const bool seen = std::ranges::count_if(toolbar, grey) > std::ssize(toolbar) * 3 / 4 &&
                          std::ranges::count_if(stage, grey) > std::ssize(stage) / 2;
        if (seen) {
            FirstFrame f{.stage_centre = stage[stage.size() / 2]};
            for (const Rgb& c : toolbar)
                f.light_in_toolbar += std::min({c.r, c.g, c.b}) > 0xc0;
            return f;
        }
    }
    return std::nullopt;
}

class EditorFlow : public testing::Test, protected DrivenProgram {
  protected:
    EditorFlow() : DrivenProgram("vexlo-editor-flow") {}

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test, which starts the test display";
        prepare();
        green.emplace(std::vector<std::string>{"--title", "desktop green", "--geometry", "1920x1080+0+0",
                                               "--color", "30a050"},
                      dir / "data");
        blue.emplace(std::vector<std::string>{"--title", "snip blue", "--geometry", "300x300+800+300",
                                              "--color", "2040c0"},
                     dir / "data");
        ASSERT_TRUE(start()) << "the page didn't start";
        sh("xdotool mousemove 1500 900");
    }
    void TearDown() override {
        blue.reset();
        green.reset();
        stop(HasFailure());
    }

    std::optional<TestWindow> green, blue;
};

} // namespace

TEST_F(EditorFlow, ARectangleDrawnInTheEditorIsSavedAndKeptAsAMark) {
    drive("set", {{"key", "snipEditor"}, {"value", true}});
    sh("xdotool key ctrl+alt+s");
    ASSERT_TRUE(eventually([] { return shown_window("^Vexlo snip [0-9]").has_value(); }));
    // The overlay's page takes the drag once it has drawn its dimmed picture: the blue is darker.
    ASSERT_TRUE(eventually([] {
        const Rgb c = screen_pixel(950, 450);
        return c.b > 40 && c.b < 170;
    })) << "the overlay's dimmed picture never showed";
    EditorMapWatch editor_map;
    sh("xdotool mousemove 850 350 mousedown 1 mousemove 950 450 mousemove 1050 550 mouseup 1");
    ASSERT_TRUE(eventually([&] { return snips().size() == 1; })) << "no snip was saved";
    const fs::path file = snips()[0];
    const std::string name = file.filename().string();

    // The editor's first frame on the screen holds the snip and the toolbar: never white, blank
    // or an empty dark frame that WebKit fills later. Read from the screen as the user sees it,
    // from the moment the window is mapped: it is on the screen once its area no longer shows
    // the green desktop.
    const auto first = first_editor_frame(editor_map, 60s);
    ASSERT_TRUE(first) << "no editor";
    if (const char* shots = std::getenv("VEXLO_SCREENSHOT_DIR"))
        sh(fmt::format("import -window root '{}/editor-first.png'", shots));
    EXPECT_TRUE(first->stage_centre.b > 0xa0 && first->stage_centre.r < 0x50)
        << "the editor's first frame has no snip in its stage: " << first->stage_centre;
    EXPECT_GT(first->light_in_toolbar, 0) << "the editor's first frame has no toolbar";

    std::optional<Box> editor;
    ASSERT_TRUE(eventually([&] { return (editor = shown_window("^Edit snip — " + name + "$")).has_value(); }))
        << "the editor never showed the snip";
    EXPECT_GE(editor->w, 760);
    EXPECT_GE(editor->h, 520);

    // The 200 × 200 snip shows at 100 % in the middle of the stage, between the toolbar and
    // style strip above and the footer below; the page is ready once it shows there.
    const int cx = editor->x + editor->w / 2, cy = editor->y + (97 + editor->h - 64) / 2;
    ASSERT_TRUE(eventually([&] {
        const Rgb c = screen_pixel(cx, cy);
        return std::abs(c.r - 0x20) < 12 && std::abs(c.g - 0x40) < 12 && std::abs(c.b - 0xc0) < 12;
    })) << "the snip never showed in the editor: "
        << screen_pixel(cx, cy);
    sh(fmt::format("xdotool mousemove {} {} click 1 key r", cx, cy));
    // The page has the rectangle tool once it remembers it as the tool in use.
    ASSERT_TRUE(eventually([&] {
        const auto view = drive("get_view");
        return view.is_object() &&
               view.value(nlohmann::json::json_pointer("/settings/snipStyles/tool"), "") == "rect";
    })) << "the rectangle tool was never taken";
    sh(fmt::format("xdotool mousemove {} {} mousedown 1 mousemove {} {} mousemove {} {} mouseup 1", cx - 60,
                   cy - 40, cx, cy, cx + 60, cy + 40));
    if (const char* shots = std::getenv("VEXLO_SCREENSHOT_DIR"))
        sh(fmt::format("sleep 0.5; import -window root '{}/editor.png'", shots));

    // Saved a second after the change: the file carries the rectangle.
    EXPECT_TRUE(eventually([&] {
        auto picture = vexlo::snip::decode_picture(file);
        return picture && yellow_pixels(*picture) > 400;
    })) << "the saved snip has no rectangle";

    ask_to_close("^Edit snip");
    ASSERT_TRUE(eventually([] { return !shown_window("^Edit snip").has_value(); }))
        << "the editor stays open";

    // The store keeps the rectangle as a mark, with the screenshot without it.
    ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
    auto store = vexlo::snip::store_dir();
    ASSERT_TRUE(store);
    auto markup = vexlo::snip::load_markup(*store, file.stem().string());
    ASSERT_TRUE(markup) << "the store has no entry for " << file.stem();
    std::vector<std::string> types;
    for (const auto& o : markup->doc["objects"])
        types.push_back(o.value("type", ""));
    EXPECT_EQ(types, std::vector<std::string>{"rect"});
    EXPECT_EQ(yellow_pixels(*markup->canvas), 0);
}

namespace {

// Resident memory in MB of the process `pid`, as /proc has it now.
double resident_mb(pid_t pid) {
    const std::string rss = output_of(fmt::format("ps -o rss= -p {}", pid));
    return std::strtod(rss.c_str(), nullptr) / 1024;
}

} // namespace

// A snip taken, shown in the editor and the editor closed, again and again: after the first
// round the program's memory stays where it stood. Its whole-screen pictures used to stay with
// the process after they were freed, about 8 MB more per round.
TEST_F(EditorFlow, RoundsOfSnipEditorAndCloseGiveTheirMemoryBack) {
    drive("set", {{"key", "snipEditor"}, {"value", true}});
    const auto round = [&](std::size_t n) {
        sh("xdotool mousemove 1500 900 key ctrl+alt+s");
        ASSERT_TRUE(eventually([] {
            const Rgb c = screen_pixel(950, 450);
            return shown_window("^Vexlo snip [0-9]").has_value() && c.b > 40 && c.b < 170;
        })) << "round "
            << n << ": the overlay's dimmed picture never showed";
        sh("xdotool mousemove 850 350 mousedown 1 mousemove 950 450 mousemove 1050 550 mouseup 1");
        ASSERT_TRUE(eventually([&] { return snips().size() == n; })) << "round " << n << ": no snip";
        ASSERT_TRUE(eventually([] { return shown_window("^Edit snip — ").has_value(); }))
            << "round " << n << ": the editor never showed the snip";
        ask_to_close("^Edit snip");
        ASSERT_TRUE(eventually([] { return !shown_window("^Edit snip").has_value(); }))
            << "round " << n << ": the editor stays open";
    };
    constexpr std::size_t kRounds = 7;
    std::vector<double> after;
    for (std::size_t n = 1; n <= kRounds; ++n) {
        round(n);
        if (HasFatalFailure())
            return;
        after.push_back(resident_mb(host.pid));
    }
    // Six more rounds used to add 64 MB or more to the program's own process; a busy machine
    // leaves some more in flight at the moment it is read, so the bound is well under that but
    // not tight. Its web process is left to bench/snip/rounds: what it holds at a given moment
    // depends on when its collector ran.
    EXPECT_LT(std::ranges::max(after) - after.front(), 40)
        << "the program's process grew from " << after.front() << " MB";
}

// A saved snip whose kept document is about 40 MB (thousands of long pen strokes) opened in the
// editor and closed: within seconds of the editor going, the program's process gives back what
// reading, sending and keeping that document took. The freed blocks of its parsed copies used to
// stay with the process, near a GB of it, for as long as it ran.
TEST_F(EditorFlow, AClosedBigDocumentGivesItsMemoryBack) {
    const fs::path file = dir / "out" / "Snips" / "Snip big.png";
    const fs::path small = file.parent_path() / "Snip small.png";
    fs::create_directories(file.parent_path());
    vexlo::snip::Picture shot{.rgba = std::vector<std::uint8_t>(640 * 400 * 4, 0x80), .w = 640, .h = 400};
    ASSERT_TRUE(vexlo::snip::save_image(file, shot));
    ASSERT_TRUE(vexlo::snip::save_image(small, shot));
    nlohmann::json doc = {{"v", 1},
                          {"source", {{"w", 640}, {"h", 400}, {"scale", 1}}},
                          {"crop", {{"x", 0}, {"y", 0}, {"w", 640}, {"h", 400}}},
                          {"mask", nullptr},
                          {"frame", nullptr},
                          {"nextId", 3001},
                          {"objects", nlohmann::json::array()}};
    for (int id = 1; id <= 3000; ++id) {
        nlohmann::json pts = nlohmann::json::array();
        for (int i = 0; i < 1000; ++i)
            pts.push_back({10 + (id * 7 + i) % 620 + 0.25, 10 + (id * 13 + i * 3) % 380 + 0.5});
        doc["objects"].push_back(
            {{"id", id}, {"type", "pen"}, {"style", nlohmann::json::object()}, {"pts", std::move(pts)}});
    }
    ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
    auto store = vexlo::snip::store_dir();
    ASSERT_TRUE(store);
    ASSERT_TRUE(
        vexlo::snip::keep_markup(*store, {.id = "Snip big",
                                          .doc = std::move(doc),
                                          .source = std::make_shared<const vexlo::snip::Picture>(shot),
                                          .crop = {0, 0, 640, 400}}));
    ASSERT_GT(fs::file_size(*store / "Snip big.json"), 40'000'000u);

    const auto open_and_close = [&](const fs::path& snip) {
        drive("recent_snip", {{"action", "open"}, {"path", snip.string()}});
        ASSERT_TRUE(eventually([&] {
            return shown_window("^Edit snip — " + snip.filename().string() + "$").has_value();
        })) << "the editor never showed "
            << snip.filename();
        ask_to_close("^Edit snip");
        ASSERT_TRUE(eventually([] { return !shown_window("^Edit snip").has_value(); }))
            << "the editor stays open";
    };
    // A small snip first: what the editor's first use keeps is not the document's.
    open_and_close(small);
    if (HasFatalFailure())
        return;
    const double before = resident_mb(host.pid);
    open_and_close(file);
    if (HasFatalFailure())
        return;
    // Read until it is back, with a limit only a hang reaches: the bound is far under what the
    // document took (several hundred MB) and over what a busy machine has in flight.
    double after = 0;
    EXPECT_TRUE(eventually([&] { return (after = resident_mb(host.pid)) < before + 100; }))
        << "the program's process held " << after << " MB after the editor closed, " << before
        << " MB before the document opened";
}
