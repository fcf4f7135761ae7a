// The program itself, run by the WebKitGTK test host with a test page in place of the bar that
// the test drives: the camera bubble opens with its page, is dragged with xdotool and snaps to
// a corner, and is recorded once it shows a picture while the outline around what is recorded
// never is; Ctrl+Alt+D
// draws into the recording; the window inlay copies a moving window into the recording and
// follows the recorded window. Needs the test display (with its compositor), sound and session
// bus of scripts/test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driven_program.hpp"
#include "platform/webkit/host_process.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/monitors.hpp"
#include "shown_window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The shown window titled exactly `title`.
std::optional<Box> window_box(const std::string& title) {
    return shown_window("^" + title + "$");
}

// With VEXLO_SCREENSHOT_DIR set, the screen is saved there as `name`.png, to be looked at.
void shot(const std::string& name) {
    if (const char* to = std::getenv("VEXLO_SCREENSHOT_DIR"))
        sh(fmt::format("import -window root '{}/{}.png'", to, name));
}

// The bubble's gradient, from #34475F at the top to #19212E: blue over red, not the black or
// white of an empty or missing page.
bool bubble_colour(const Rgb& c) {
    return c.b > c.r + 15 && c.r >= 15 && c.r <= 70 && c.b <= 110;
}
bool pen_red(const Rgb& c) {
    return c.r > 200 && c.g < 110 && c.b < 110;
}

// The recording's frames, `fps` a second, cropped to `crop`, as RGB pictures.
std::vector<std::vector<Rgb>> frames_of(const std::string& file, const Box& crop, int fps) {
    std::string raw = output_of(fmt::format("ffmpeg -v error -i '{}' -vf fps={},crop={}:{}:{}:{} -f rawvideo "
                                            "-pix_fmt rgb24 -",
                                            file, fps, crop.w, crop.h, crop.x, crop.y));
    const std::size_t size = static_cast<std::size_t>(crop.w) * crop.h * 3;
    std::vector<std::vector<Rgb>> frames;
    for (std::size_t at = 0; at + size <= raw.size(); at += size) {
        std::vector<Rgb> frame;
        for (std::size_t i = at; i < at + size; i += 3)
            frame.push_back({static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                             static_cast<unsigned char>(raw[i + 2])});
        frames.push_back(std::move(frame));
    }
    return frames;
}

int count_of(const std::vector<Rgb>& frame, bool (*test)(const Rgb&)) {
    int n = 0;
    for (const auto& c : frame)
        n += test(c) ? 1 : 0;
    return n;
}

class HelperPages : public testing::Test, protected DrivenProgram {
  protected:
    HelperPages() : DrivenProgram("vexlo-helper-pages") {}

    void SetUp() override {
        prepare();
        if (HasFatalFailure())
            return;
        for (const auto& m : vexlo::platform::x11::list_monitors())
            if (m.primary)
                screen = m;
        ASSERT_TRUE(start()) << "the page didn't start";
        sh("xdotool mousemove 5 1070");
    }
    void TearDown() override { stop(HasFailure()); }

    json action(const std::string& name, const json& arg = nullptr) {
        return drive("command", arg.is_null() ? json{{"name", name}} : json{{"name", name}, {"arg", arg}});
    }
    json view() { return drive("get_view"); }

    // The report `name` of the page, its detail.
    std::string reported(const std::string& name, std::chrono::milliseconds limit = 40s) {
        if (!host.wait_for(name, limit)) {
            ADD_FAILURE() << "no report " << name;
            return "";
        }
        return host.results[name].second.substr(1);
    }

    // The saved file of the take that ends with report idle-`n`.
    std::string saved(int n) {
        const std::string idle = reported(fmt::format("idle-{}", n));
        auto v = view();
        return v.is_object() && v["saved"].is_object() ? v["saved"]["path"].get<std::string>() : idle;
    }

    vexlo::platform::x11::Monitor screen;
};

// The test display has no camera: the bubble shows its note, the bar says so once, and the bubble
// stays out of the recording until its page says it shows a picture, and again once its camera
// ends.
TEST_F(HelperPages, BubbleSnapsToACornerIsRecordedOnlyWithAPictureAndTheFrameNeverIs) {
    drive("set", {{"key", "camera"}, {"value", true}}); // as the bar's camera button does
    std::optional<Box> bubble;
    ASSERT_TRUE(eventually([&] { return (bubble = window_box("Vexlo camera")).has_value(); }));
    EXPECT_TRUE(eventually([&] {
        const auto error = view()["error"];
        return error.is_string() && error.get<std::string>().starts_with("No camera found");
    })) << view()["error"];
    action("dismiss");
    // The page, not a page missing from the table: the bubble's gradient inside its circle.
    EXPECT_TRUE(eventually([&] { return bubble_colour(screen_pixel(bubble->x + 104, bubble->y + 40)); }))
        << screen_pixel(bubble->x + 104, bubble->y + 40);
    shot("bubble");

    // Dragged towards the top left and dropped there, it snaps into that corner, 8 px in. The
    // page's script may still be starting when the bubble first shows: the drag is tried again
    // while the bubble stays where it was, for a minute at most.
    const int cx = bubble->x + 104, cy = bubble->y + 104;
    bool snapped = false;
    for (auto limit = std::chrono::steady_clock::now() + 60s;
         !snapped && std::chrono::steady_clock::now() < limit;) {
        ASSERT_EQ(sh(fmt::format(
                      "xdotool mousemove {} {} sleep 0.3 mousedown 1 sleep 0.6 mousemove {} {} sleep 0.2 "
                      "mousemove {} {} sleep 0.2 mousemove 400 300 sleep 0.5 mouseup 1",
                      cx, cy, cx - 100, cy - 100, cx - 400, cy - 300)),
                  0);
        snapped = eventually(
            [&] {
                bubble = window_box("Vexlo camera");
                return bubble && bubble->x == screen.bounds.left + 8 && bubble->y == screen.bounds.top + 8;
            },
            4s);
    }
    EXPECT_TRUE(snapped) << (bubble ? *bubble : Box{});
    EXPECT_EQ(view()["settings"]["corner"], "tl");
    sh("xdotool mousemove 5 1070");

    // An area is recorded: the bubble moves into the area's corner, the outline goes round it.
    const Box area{300, 200, 800, 500};
    action("start", fmt::format("area:{}:{},{},{},{}", screen.handle, area.x, area.y, area.x + area.w,
                                area.y + area.h));
    reported("recording-1");
    EXPECT_TRUE(eventually([&] {
        bubble = window_box("Vexlo camera");
        return bubble && bubble->x == area.x + 8 && bubble->y == area.y + 8;
    })) << (bubble ? *bubble : Box{});
    // Hiding the bar during the take keeps the camera in it.
    action("hide");
    EXPECT_TRUE(eventually([&] { return !window_box("app"); })) << "the bar hides";
    EXPECT_TRUE(window_box("Vexlo camera"));
    std::optional<Box> frame;
    ASSERT_TRUE(eventually([&] { return (frame = window_box("Vexlo frame")).has_value(); }));
    const int edge_x = frame->x + 1, edge_y = frame->y + frame->h / 2;
    EXPECT_TRUE(eventually([&] { return pen_red(screen_pixel(edge_x, edge_y)); }))
        << "the outline on the screen";
    shot("frame-and-bubble");
    // What the program's capture reads there is what lies below the outline.
    auto capture = vexlo::platform::x11::Capture::open_monitor(screen.handle);
    ASSERT_TRUE(capture) << capture.error();
    auto captured = [&](int x, int y) {
        (void)(*capture)->size(); // as a take asks before each frame, which reads the marks again
        auto read = (*capture)->read({x - screen.bounds.left, y - screen.bounds.top,
                                      x - screen.bounds.left + 1, y - screen.bounds.top + 1});
        if (!read)
            return Rgb{};
        const std::uint8_t* bgrx = read->pixels.data;
        return Rgb{bgrx[2], bgrx[1], bgrx[0]};
    };
    EXPECT_FALSE(pen_red(captured(edge_x, edge_y))) << "the outline in a captured frame";
    const int inside_x = area.x + 8 + 104, inside_y = area.y + 8 + 40;
    EXPECT_TRUE(bubble_colour(screen_pixel(inside_x, inside_y))) << "the bubble on the screen";
    EXPECT_FALSE(bubble_colour(captured(inside_x, inside_y)))
        << "the bubble with no picture in a captured frame";
    // Its page says it shows the camera's picture: from then on it is recorded.
    action("bubbleLive");
    EXPECT_TRUE(eventually([&] { return bubble_colour(captured(inside_x, inside_y)); }))
        << "the bubble in a captured frame";
    // The take so far, read while it is written: a fragment at a time reaches the file.
    fs::path take;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        if (entry.path().extension() == ".mp4")
            take = entry.path();
    const Box corner{8 + 84, 8 + 24, 40, 40};
    auto last_shows_bubble = [&] {
        auto frames = frames_of(take.string(), corner, 2);
        return !frames.empty() && count_of(frames.back(), bubble_colour) > 1200;
    };
    EXPECT_TRUE(eventually(last_shows_bubble, 60s)) << "the bubble reaches the recording";

    // The camera stops mid-take (unplugged): the frozen bubble is taken out of the recording
    // again, stays on the screen with its note, and the bar says why.
    action("bubbleNoCamera", "ended");
    EXPECT_TRUE(eventually([&] { return !bubble_colour(captured(inside_x, inside_y)); }))
        << "the bubble after its camera ended, in a captured frame";
    EXPECT_TRUE(bubble_colour(screen_pixel(inside_x, inside_y))) << "the bubble on the screen";
    const auto error = view()["error"];
    EXPECT_TRUE(error.is_string() && error.get<std::string>().starts_with("The camera stopped")) << error;
    EXPECT_TRUE(eventually([&] { return !last_shows_bubble(); }, 60s))
        << "the recording after the camera ended";
    action("stop");
    const std::string file = saved(1);

    // At the area's top-left corner: no bubble while it had no picture, the bubble while it
    // had one, none again once its camera ended.
    auto frames = frames_of(file, corner, 2);
    ASSERT_FALSE(frames.empty()) << file;
    EXPECT_LT(count_of(frames.front(), bubble_colour), 100) << "the bubble with no picture in the recording";
    int most = 0;
    for (const auto& f : frames)
        most = std::max(most, count_of(f, bubble_colour));
    EXPECT_GT(most, 1200) << "the bubble in the recorded frames";
    EXPECT_LT(count_of(frames.back(), bubble_colour), 100) << "the bubble after its camera ended";
}

TEST_F(HelperPages, CtrlAltDDrawsIntoTheRecordingOfAWindowWithTheCamera) {
    TestWindow recorded({"--title", "Recorded", "--geometry", "700x450+200+150", "--color", "203020"},
                        dir / "data");
    ASSERT_FALSE(recorded.id.empty());
    drive("set", {{"key", "camera"}, {"value", true}}); // as the bar's camera button does
    drive("set", {{"key", "penFade"}, {"value", false}});
    // With the camera on, the window is recorded through its screen region: drawing shows.
    action("start", "window:" + recorded.id);
    const json state = json::parse(reported("recording-1"), nullptr, false);
    EXPECT_EQ(state["canDraw"], true) << state;

    ASSERT_EQ(sh("xdotool key ctrl+alt+d"), 0);
    std::optional<Box> layer;
    ASSERT_TRUE(eventually([&] { return (layer = window_box("Vexlo drawing")).has_value(); }));
    EXPECT_EQ(view()["drawing"], true);
    // The layer's page may still be starting when its window shows: the same stroke is drawn
    // again until it shows, for a minute at most.
    bool drawn = false;
    for (auto limit = std::chrono::steady_clock::now() + 60s;
         !drawn && std::chrono::steady_clock::now() < limit;) {
        ASSERT_EQ(sh("xdotool mousemove 400 400 mousedown 1 sleep 0.1 mousemove 450 400 sleep 0.05 mousemove "
                     "500 402 sleep 0.05 mousemove 550 400 sleep 0.05 mousemove 600 400 sleep 0.1 mouseup 1"),
                  0);
        drawn = eventually([&] { return pen_red(screen_pixel(500, 401)); }, 3s);
    }
    EXPECT_TRUE(drawn) << screen_pixel(500, 401);
    shot("drawing");
    std::this_thread::sleep_for(1500ms);
    // Pressed again, drawing ends and the layer goes with its strokes.
    ASSERT_EQ(sh("xdotool key ctrl+alt+d"), 0);
    EXPECT_TRUE(eventually([&] { return !window_box("Vexlo drawing"); }));
    EXPECT_EQ(view()["drawing"], false);
    std::this_thread::sleep_for(1500ms);
    action("stop");
    const std::string file = saved(1);

    // The stroke, 200 px along the window's 200th row, in some frames and gone by the last.
    auto frames = frames_of(file, {190, 240, 220, 20}, 4);
    ASSERT_GE(frames.size(), 8u) << file;
    int most = 0;
    for (const auto& f : frames)
        most = std::max(most, count_of(f, pen_red));
    EXPECT_GT(most, 600) << "the stroke in the recording";
    EXPECT_EQ(count_of(frames.back(), pen_red), 0) << "cleared by the second Ctrl+Alt+D";
}

TEST_F(HelperPages, InlayCopiesAMovingWindowIntoTheRecordingAndFollowsTheRecordedWindow) {
    TestWindow inlaid(
        {"--title", "Inlaid", "--geometry", "320x180+1400+700", "--color", "ff00ff", "--moving"},
        dir / "data");
    TestWindow recorded({"--title", "Recorded", "--geometry", "700x450+100+100", "--color", "303030"},
                        dir / "data");
    ASSERT_FALSE(inlaid.id.empty());
    ASSERT_FALSE(recorded.id.empty());

    action("inlay", "window:" + inlaid.id);
    EXPECT_EQ(view()["inlay"], "Inlaid");
    // M, 16:9: 412 × 237, 18 px inside the top-right corner of the screen.
    std::optional<Box> inlay;
    EXPECT_TRUE(eventually([&] {
        inlay = window_box("Vexlo inlay");
        return inlay && inlay->w == 412 && inlay->h == 237 && inlay->x == screen.bounds.right - 430 &&
               inlay->y == screen.bounds.top + 18;
    })) << (inlay ? *inlay : Box{});

    // Recording the other window, the inlay sits in its corner and moves with it.
    action("start", "window:" + recorded.id);
    reported("recording-1");
    EXPECT_TRUE(eventually([&] {
        inlay = window_box("Vexlo inlay");
        return inlay && inlay->x == 100 + 700 - 430 && inlay->y == 118;
    })) << (inlay ? *inlay : Box{});
    std::this_thread::sleep_for(1500ms);
    shot("inlay");
    ASSERT_EQ(sh("xdotool windowmove " + recorded.id + " 300 250"), 0);
    EXPECT_TRUE(eventually([&] {
        inlay = window_box("Vexlo inlay");
        return inlay && inlay->x == 300 + 700 - 430 && inlay->y == 268;
    })) << (inlay ? *inlay : Box{});
    std::this_thread::sleep_for(1500ms);
    action("stop");
    const std::string file = saved(1);

    // The copy inside the inlay, 6 px in: the magenta window with its white bar moving across.
    // The inlay keeps its place in the recorded window when that moves, so the whole take counts:
    // a busy machine may let the bar move only now and then.
    auto frames = frames_of(file, {700 - 430 + 6, 18 + 6, 400, 225}, 4);
    ASSERT_GE(frames.size(), 8u) << file;
    auto magenta = [](const Rgb& c) { return c.r > 200 && c.g < 80 && c.b > 200; };
    auto white = [](const Rgb& c) { return c.r > 220 && c.g > 220 && c.b > 220; };
    int with_copy = 0, moved = 0;
    std::optional<int> last_bar;
    for (const auto& f : frames) {
        if (count_of(f, +magenta) > 40000)
            ++with_copy;
        // Where the bar is: the mean column of the white pixels.
        long sum = 0, n = 0;
        for (std::size_t i = 0; i < f.size(); ++i)
            if (white(f[i]))
                sum += static_cast<long>(i % 400), ++n;
        if (n > 500) {
            int bar = static_cast<int>(sum / n);
            if (last_bar && std::abs(bar - *last_bar) > 10)
                ++moved;
            last_bar = bar;
        }
    }
    EXPECT_GE(with_copy, 4) << "the copy in the recording";
    EXPECT_GE(moved, 2) << "its content moves";

    // Made 4:3, the inlaid window makes the inlay taller: 400 / (4 / 3) + 12. Back in the work
    // area's top-right corner, as nothing is recorded now.
    ASSERT_EQ(sh("xdotool windowsize " + inlaid.id + " 320 240"), 0);
    EXPECT_TRUE(eventually([&] {
        inlay = window_box("Vexlo inlay");
        return inlay && inlay->w == 412 && inlay->h == 312;
    })) << (inlay ? *inlay : Box{});

    // Closed, the inlaid window takes the inlay with it.
    inlaid.process.stop();
    EXPECT_TRUE(eventually([&] { return view()["inlay"].is_null(); }));
    EXPECT_TRUE(eventually([&] { return !window_box("Vexlo inlay"); }));

    // So does a window that is hidden (withdrawn), unlike a minimised one.
    action("inlay", "window:" + recorded.id);
    EXPECT_EQ(view()["inlay"], "Recorded");
    ASSERT_EQ(sh("xdotool windowunmap --sync " + recorded.id), 0);
    EXPECT_TRUE(eventually([&] { return view()["inlay"].is_null(); }));
}

} // namespace
