// The snip editor in the program itself, run by the WebKitGTK test host with a test page in place
// of the bar: a snip taken with the editor on opens in it, a rectangle drawn with the mouse is
// saved into the snip's file a second later, and closing the window keeps the rectangle as a
// mark in the snip store. Needs the test display (with its compositor) and session bus of
// scripts/test.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "driven_program.hpp"
#include "platform/webkit/host_process.hpp"
#include "shown_window.hpp"
#include "snip/picture.hpp"
#include "snip/store.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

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

class EditorFlow : public testing::Test, protected DrivenProgram {
  protected:
    EditorFlow() : DrivenProgram("vexlo-editor-flow") {}

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test, which starts the test display";
        prepare();
        blue.emplace(std::vector<std::string>{"--title", "snip blue", "--geometry", "300x300+800+300",
                                              "--color", "2040c0"},
                     dir / "data");
        ASSERT_TRUE(start()) << "the page didn't start";
        sh("xdotool mousemove 1500 900");
    }
    void TearDown() override {
        blue.reset();
        stop(HasFailure());
    }

    std::optional<TestWindow> blue;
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
    sh("xdotool mousemove 850 350 mousedown 1 mousemove 950 450 mousemove 1050 550 mouseup 1");
    ASSERT_TRUE(eventually([&] { return snips().size() == 1; })) << "no snip was saved";
    const fs::path file = snips()[0];
    const std::string name = file.filename().string();

    // The editor's window is never white or blank ("Loading the snip…"): the first moment it is
    // on the screen, it shows its own dark colours or the snip already. Looked for without a
    // pause in between; the row read runs through the middle of the stage, where that text and
    // the snip would be.
    std::optional<Box> first;
    for (auto end = std::chrono::steady_clock::now() + 60s; !first && std::chrono::steady_clock::now() < end;)
        first = shown_window("^Edit snip");
    ASSERT_TRUE(first) << "no editor";
    const int mid_x = first->x + first->w / 2, mid_y = first->y + (97 + first->h - 64) / 2;
    const std::string row = output_of(
        fmt::format("import -window root -crop 121x1+{}+{} -depth 8 rgb:- 2>/dev/null", mid_x - 60, mid_y));
    if (const char* shots = std::getenv("VEXLO_SCREENSHOT_DIR"))
        sh(fmt::format("import -window root '{}/editor-first.png'", shots));
    ASSERT_EQ(row.size(), 121u * 3);
    for (std::size_t i = 0; i < row.size(); i += 3) {
        const int lightest =
            std::min({static_cast<unsigned char>(row[i]), static_cast<unsigned char>(row[i + 1]),
                      static_cast<unsigned char>(row[i + 2])});
        EXPECT_LT(lightest, 0x50) << "the editor showed white or text at (" << mid_x - 60 + int(i / 3) << ", "
                                  << mid_y << ") first";
    }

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
