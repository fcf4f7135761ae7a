// Capture on a real X display: monitors and windows as the source list shows them, and
// recordings made through the engine checked with ffprobe and their decoded frames.
// GoogleTest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/capture_session.hpp"
#include "engine/clicks.hpp"
#include "engine/sources.hpp"
#include "media_check.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/monitors.hpp"
#include "platform/x11/windows.hpp"
#include "pulse_support.hpp"
#include "test_window.hpp"
#include "thread_watch.hpp"

extern char** environ;

namespace vexlo::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Helper = test::TestWindow;

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every frame of `file` scaled to 192 × 108 RGB, at the file's own times or sampled at `fps`.
struct Frames {
    static constexpr int w = 192, h = 108;
    std::vector<std::uint8_t> bytes;
    std::size_t count() const { return bytes.size() / (w * h * 3); }
    // The colour at (x, y) of the full-size picture in frame n.
    std::array<int, 3> at(std::size_t n, int x, int y) const {
        const std::uint8_t* p = &bytes[n * w * h * 3 + (std::size_t(y / 10) * w + std::size_t(x / 10)) * 3];
        return {p[0], p[1], p[2]};
    }
};
Frames decode_frames(const fs::path& file, std::optional<int> fps = std::nullopt) {
    // Without a rate the frames keep their own times; numbering them keeps the raw output quiet.
    std::string filter = fps ? fmt::format("fps={},scale=192:108", *fps) : "scale=192:108,setpts=N";
    std::string command = fmt::format("ffmpeg -v error -i '{}' -vf {} {} -f rawvideo -pix_fmt rgb24 -",
                                      file.string(), filter, fps ? "" : "-fps_mode passthrough");
    Frames frames;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[65536];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        frames.bytes.insert(frames.bytes.end(), buffer, buffer + n);
    return frames;
}

// The sound of `file`, mono 16-bit at 48 kHz.
std::vector<std::int16_t> sound_samples(const fs::path& file) {
    std::string command =
        fmt::format("ffmpeg -v error -i '{}' -vn -ac 1 -ar 48000 -f s16le -", file.string());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::int16_t> samples;
    std::int16_t buffer[8192];
    while (std::size_t n = fread(buffer, 2, 8192, pipe.get()))
        samples.insert(samples.end(), buffer, buffer + n);
    return samples;
}

// Root-mean-square of the sound (mono, 16-bit) between two times.
double sound_rms(const fs::path& file, double from_s, double to_s) {
    auto samples = sound_samples(file);
    double sum = 0;
    std::size_t n = 0;
    for (auto i = std::size_t(from_s * 48000); i < samples.size() && i < std::size_t(to_s * 48000); ++i, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Strength of `hz` in samples [from, from + n) at 48 kHz.
double goertzel(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t n, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / 48000);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + n && i < samples.size(); ++i) {
        double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2);
}

bool near(const std::array<int, 3>& c, int r, int g, int b) {
    return std::abs(c[0] - r) < 40 && std::abs(c[1] - g) < 40 && std::abs(c[2] - b) < 40;
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the test display";
    }
};

// A forked child (a death test's) talks to the X server on a connection of its own: on the
// parent's, its requests and replies would mix with the parent's and break it for both.
TEST(X11Connection, AForkedChildOpensItsOwnAndLeavesTheParentsWorking) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs the test display";
    Display* parent = platform::x11::thread_display();
    ASSERT_TRUE(parent);
    XSync(parent, False);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Display* own = platform::x11::thread_display();
        if (!own || own == parent)
            ::_exit(1);
        platform::x11::ErrorTrap trap(own);
        (void)platform::x11::atom(own, "VEXLO_FORKED_CHILD");
        ::_exit(trap.failed() ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    platform::x11::ErrorTrap trap(parent);
    EXPECT_NE(platform::x11::atom(parent, "VEXLO_PARENT"), static_cast<Atom>(0));
    EXPECT_FALSE(trap.failed());
    EXPECT_FALSE(platform::x11::connection_lost(parent));
}

TEST_F(Capture, ScreensFromRandrMonitors) {
    run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && xrandr --setmonitor RIGHT "
        "960/254x1080/286+960+0 none");
    auto sources = list_sources();
    run("xrandr --delmonitor RIGHT && xrandr --delmonitor LEFT");
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, "screen:LEFT");
    EXPECT_EQ(sources[0].title, "Screen 1");
    EXPECT_EQ(sources[0].detail, "960 × 1080 · Main") << "no RandR primary: the monitor at (0,0)";
    EXPECT_EQ(sources[1].id, "screen:RIGHT");
    EXPECT_EQ(sources[1].title, "Screen 2");
    EXPECT_EQ(sources[1].detail, "960 × 1080");
    EXPECT_FALSE(sources[1].icon);

    run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && xrandr --setmonitor RIGHT "
        "960/254x1080/286+960+0 none");
    EXPECT_EQ(primary_screen_id(), "screen:LEFT");
    auto right = resolve_source("screen:RIGHT");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->label, "Screen 2");
    EXPECT_EQ(capture_target_rect(*right), (Rect{960, 0, 1920, 1080}));
    EXPECT_EQ(screen_id_of_monitor(right->handle), "screen:RIGHT");
    run("xrandr --delmonitor RIGHT");
    EXPECT_FALSE(resolve_source("screen:RIGHT")) << "unplugged";
    EXPECT_FALSE(screen_id_of_monitor(right->handle));
    run("xrandr --setmonitor RIGHT 960/254x1080/286+960+0 none");
    EXPECT_EQ(resolve_source("screen:RIGHT")->label, "Screen 2");
    run("xrandr --delmonitor RIGHT && xrandr --delmonitor LEFT");
    EXPECT_EQ(primary_screen_id(), "screen:screen");
    EXPECT_FALSE(resolve_source("screen:nowhere"));
}

const SourceItem* find_title(const std::vector<SourceItem>& items, const std::string& title) {
    for (const auto& item : items)
        if (item.title == title)
            return &item;
    return nullptr;
}

TEST_F(Capture, WindowsListedAndFiltered) {
    Helper big({"--title", "Big", "--geometry", "300x200+10+10", "--icon", "half"});
    Helper exact({"--title", "Exact", "--geometry", "120x60+400+10", "--icon", "clear"});
    Helper narrow({"--title", "Narrow", "--geometry", "119x60+600+10"});
    Helper low({"--title", "Low", "--geometry", "120x59+800+10"});
    Helper blank({"--title", "   ", "--geometry", "300x200+10+300"});
    Helper lead({"--title", "  Lead", "--geometry", "300x200+400+300"});
    Helper menu({"--title", "Menu", "--geometry", "300x200+800+300", "--override"});
    test::OwnWindow own("Own", 10, 600, 300, 200);

    auto sources = list_sources();
    std::vector<std::string> windows;
    for (const auto& item : sources)
        if (item.kind == "window")
            windows.push_back(item.title);
    EXPECT_EQ(windows, (std::vector<std::string>{"  Lead", "Exact", "Big"})) << "top first";

    const SourceItem* item = find_title(sources, "Big");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, big.id());
    EXPECT_EQ(item->detail, "Vexlo_test_window");
    ASSERT_TRUE(item->icon);
    ASSERT_EQ(item->icon->size(), 4096u);
    EXPECT_EQ(std::vector<std::uint8_t>(item->icon->begin(), item->icon->begin() + 8),
              (std::vector<std::uint8_t>{199, 99, 49, 128, 0, 0, 255, 255}));
    item = find_title(sources, "Exact");
    ASSERT_TRUE(item && item->icon);
    EXPECT_EQ((*item->icon)[3], 255) << "an icon without alpha shows opaque";
    EXPECT_EQ((*item->icon)[0], 0x33);
    EXPECT_FALSE(find_title(sources, "  Lead")->icon);

    auto target = resolve_source(big.id());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, TargetKind::Window);
    EXPECT_TRUE(target->is_window);
    EXPECT_EQ(target->label, "Big");
    EXPECT_EQ(capture_target_rect(*target), (Rect{10, 10, 310, 210}));
    big.stop();
    EXPECT_FALSE(resolve_source(big.id())) << "destroyed";
}

TEST_F(Capture, HideFromCaptureMarksTheWindow) {
    namespace x11 = platform::x11;
    Display* d = x11::thread_display();
    ASSERT_TRUE(d);
    auto marked = [&](Window w) {
        return x11::long_property(d, w, x11::atom(d, x11::no_capture_property), XA_CARDINAL, 1).has_value();
    };
    Window shown = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    Window left_in = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSync(d, False);
    x11::hide_from_capture(shown);
    setenv("VEXLO_SHOW_BAR_IN_CAPTURE", "1", 1);
    x11::hide_from_capture(left_in);
    unsetenv("VEXLO_SHOW_BAR_IN_CAPTURE");
    x11::hide_from_capture(0x7FFFFFF0); // no such window: nothing happens
    EXPECT_TRUE(marked(shown));
    EXPECT_FALSE(marked(left_in));
    EXPECT_TRUE(x11::redirect_top_levels());
    EXPECT_TRUE(x11::redirect_top_levels());
    XDestroyWindow(d, shown);
    XDestroyWindow(d, left_in);
    XSync(d, False);
}

TEST_F(Capture, WindowsUnderAWindowManager) {
    Helper first({"--title", "First", "--geometry", "300x200+100+100"});
    pid_t wm = 0;
    char arg0[] = "openbox";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(posix_spawnp(&wm, "openbox", nullptr, nullptr, argv, environ), 0);
    Display* d = platform::x11::thread_display();
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 1200; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data);
        if (data)
            XFree(data);
        if (n == 1)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // The window manager's lists follow the windows as it gets to them: read until they do.
    auto window_titles_become = [](const std::vector<std::string>& wanted, bool whole) {
        std::vector<std::string> titles;
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            titles.clear();
            for (const auto& item : list_sources())
                if (item.kind == "window")
                    titles.push_back(item.title);
            if (whole ? titles == wanted
                      : std::find(titles.begin(), titles.end(), wanted.front()) != titles.end())
                break;
            std::this_thread::sleep_for(100ms);
        }
        return titles;
    };
    {
        Helper second({"--title", "Second", "--geometry", "300x200+500+100"});
        EXPECT_EQ(window_titles_become({"Second", "First"}, true),
                  (std::vector<std::string>{"Second", "First"}));
        auto sources = list_sources();
        EXPECT_EQ(sources[0].detail, "1920 × 1080 · Main");
        // The frame includes the window manager's decorations, once the manager has put them on.
        std::optional<vexlo::Rect> rect;
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms))
            if ((rect = capture_target_rect(*resolve_source(second.id()))) && rect->height() > 200)
                break;
        ASSERT_TRUE(rect);
        EXPECT_GT(rect->height(), 200);
        EXPECT_GE(rect->width(), 300);
    }
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);

    // The manager's lists stay behind on the root window; windows opened after it ended are
    // listed all the same.
    Helper third({"--title", "Third", "--geometry", "300x200+500+100"});
    auto titles = window_titles_become({"Third"}, false);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Third"), titles.end());
}

// Whether the screen, as composed, shows colour `rgb` at (`x`, `y`).
bool screen_shows(int x, int y, unsigned long rgb) {
    Display* d = platform::x11::thread_display();
    XImage* image = d ? XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
    if (!image)
        return false;
    const bool shows = (XGetPixel(image, 0, 0) & 0xFFFFFF) == rgb;
    XDestroyImage(image);
    return shows;
}

// A recording made through the engine: started, begun, run for `seconds`, kept.
struct Recording {
    test::ScopedDataFolder data{"capture"};
    fs::path file;
    Result<MediaTime> kept = MediaTime{0};
};

// A take's own clock ran at least while the test surely recorded (`least`, from begin's return
// to finish's call) and at most from begin's call to finish's return; a busy machine moves the
// ends, never the bounds.
void expect_recorded_between(MediaTime kept, Instant least, Instant most) {
    EXPECT_GT(double(kept) / 1e7, double(least) / 1e7 - 0.1);
    EXPECT_LT(double(kept) / 1e7, double(most) / 1e7 + 0.1);
}

LiveFlag flag(bool on) {
    return std::make_shared<std::atomic<bool>>(on);
}

Result<CaptureSession> start(const std::string& id, const fs::path& file, bool sound = false,
                             EventSender events = {}) {
    auto target = resolve_source(id);
    if (!target)
        return fail("no target");
    CaptureOptions options;
    options.events = std::move(events);
    options.output_path = file;
    options.flags.system_audio = flag(sound);
    options.file_size = FileSize::Balanced;
    options.fps = 30;
    return start_capture_session(*target, std::move(options));
}

void begin(CaptureSession& session) {
    session.begin(clock_now());
}

TEST_F(Capture, RecordsTheScreenWithSound) {
    Helper pattern({"--title", "Pattern", "--geometry", "800x400+100+100", "--color", "202080", "--moving"});
    test::ScopedDataFolder data("record-screen");
    fs::create_directories(data.data());
    fs::path file = data.data() / "screen.mp4";
    const std::string sine_id = (data.data() / "sine.id").string();
    run("pactl load-module module-sine sink=speakers frequency=440 > " + sine_id);
    auto session = start(*primary_screen_id(), file, true);
    ASSERT_TRUE(session) << session.error();
    // The countdown: the first picture opens the file before begin.
    for (int i = 0; i < 1200 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(file));
    const Instant beginning = clock_now();
    begin(*session);
    const Instant begun = clock_now();
    std::this_thread::sleep_for(3s);
    const Instant finishing = clock_now();
    auto kept = std::move(*session).finish(Keep::File);
    const Instant finished = clock_now();
    run("pactl unload-module $(cat " + sine_id + ")");
    ASSERT_TRUE(kept) << kept.error();
    expect_recorded_between(*kept, finishing - begun, finished - beginning);
    const double seconds = double(*kept) / 1e7;

    auto probe = test::ffprobe(file);
    ASSERT_EQ(probe["streams"].size(), 2u);
    const auto& video = probe["streams"][0];
    const auto& audio = probe["streams"][1];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 1920);
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    for (const auto& stream : probe["streams"])
        EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), seconds, 0.2) << stream["codec_name"];
    EXPECT_GT(sound_rms(file, 0.5, 2.5), 300) << "the tone played into the speakers";

    auto frames = decode_frames(file, 10);
    ASSERT_GE(frames.count(), 25u);
    // The bar moves across the window: a later picture of the window's row differs from the one
    // at 1 s.
    int differing = 0;
    for (std::size_t n = 11; n < frames.count(); ++n) {
        int here = 0;
        for (int x = 100; x < 900; x += 10)
            here += frames.at(10, x, 300) != frames.at(n, x, 300);
        differing = std::max(differing, here);
    }
    EXPECT_GT(differing, 3);
    // The window's colour fills its row but where the bar is (a sampled block the bar's edge
    // crosses blends the two).
    int window_coloured = 0;
    for (int x = 100; x < 900; x += 10)
        window_coloured += near(frames.at(10, x, 120), 0x20, 0x20, 0x80);
    EXPECT_GE(window_coloured, 70);
}

// The sound server going away mid-take: the take goes on silent, its owner is told once, and the
// file keeps the whole length of picture, with sound as long as it.
TEST_F(Capture, TheSoundServerGoingAwayLeavesTheTakeGoing) {
    std::optional<test::PrivatePulse> pulse;
    pulse.emplace(std::vector<std::string>{"module-null-sink sink_name=speakers rate=48000"});
    ASSERT_TRUE(pulse->ready());
    test::ScopedDataFolder data("record-sound-lost");
    fs::create_directories(data.data());
    fs::path file = data.data() / "take.mp4";
    auto [sender, receiver] = event_channel();
    auto session = start(*primary_screen_id(), file, true, sender);
    ASSERT_TRUE(session) << session.error();
    const Instant beginning = clock_now();
    begin(*session);
    const Instant begun = clock_now();
    std::this_thread::sleep_for(1500ms);
    pulse.reset();
    // Told once the capture has noticed, however long a busy machine takes; the take goes on.
    auto lost = receiver.receive_for(60s);
    ASSERT_TRUE(lost) << "the loss was never told";
    EXPECT_EQ(lost->kind, SessionEventKind::SoundLost);
    // The take's own clock runs on a second past the loss.
    const MediaTime lost_at = session->elapsed();
    for (int i = 0; i < 6000 && session->elapsed() < lost_at + units_per_second; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(session->elapsed(), lost_at + units_per_second) << "the take stopped at the loss";
    const Instant finishing = clock_now();
    auto kept = std::move(*session).finish(Keep::File);
    const Instant finished = clock_now();
    ASSERT_TRUE(kept) << kept.error();
    expect_recorded_between(*kept, finishing - begun, finished - beginning);
    std::vector<SessionEventKind> told;
    while (auto event = receiver.receive_for(0ms))
        told.push_back(event->kind);
    EXPECT_TRUE(told.empty()) << "told more than once";
    auto probe = test::ffprobe(file);
    ASSERT_EQ(probe["streams"].size(), 2u);
    for (const auto& stream : probe["streams"])
        EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), double(*kept) / 1e7, 0.2)
            << stream["codec_type"];
    EXPECT_NEAR(test::ffprobe_seconds(file), double(*kept) / 1e7, 0.2) << "the file";
}

TEST_F(Capture, ACoveredWindowRecordsItsOwnPicture) {
    Helper green({"--title", "Green", "--geometry", "400x300+300+300", "--color", "00ff00"});
    Helper red({"--title", "Red", "--geometry", "500x400+250+250", "--color", "ff0000"});
    test::ScopedDataFolder data("record-window");
    fs::create_directories(data.data());
    fs::path file = data.data() / "window.mp4";
    auto session = start(green.id(), file);
    ASSERT_TRUE(session) << session.error();
    begin(*session);
    std::this_thread::sleep_for(1500ms);
    auto kept = std::move(*session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    auto probe = test::ffprobe(file);
    EXPECT_EQ(probe["streams"][0]["width"], 400);
    EXPECT_EQ(probe["streams"][0]["height"], 300);
    auto frames = decode_frames(file, 10);
    ASSERT_GE(frames.count(), 5u);
    // The picture is 400 × 300 scaled to 192 × 108: its middle is the middle of the window.
    const std::uint8_t* p = &frames.bytes[(5 * 192 * 108 + 54 * 192 + 96) * 3];
    EXPECT_TRUE(near({p[0], p[1], p[2]}, 0, 255, 0)) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
}

TEST_F(Capture, ClosingTheRecordedWindowStopsOnce) {
    auto window = std::make_unique<Helper>(
        std::vector<std::string>{"--title", "Closing", "--geometry", "300x200+50+50"});
    test::ScopedDataFolder data("record-closing");
    fs::create_directories(data.data());
    auto [sender, receiver] = event_channel();
    auto session = start(window->id(), data.data() / "closing.mp4", false, sender);
    sender = {};
    ASSERT_TRUE(session) << session.error();
    begin(*session);
    std::this_thread::sleep_for(500ms);
    window.reset();
    auto event = receiver.receive_for(60s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, SessionEventKind::Stop);
    EXPECT_FALSE(receiver.receive_for(500ms));
    auto kept = std::move(*session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(receiver.receive()) << "the channel ends with the session";
}

// A marked window is left out: over a window that window shows, over a bare desktop (no wallpaper
// pixmap) the desktop shows as the screen shows it around it.
TEST_F(Capture, AMarkedWindowIsLeftOut) {
    run("xsetroot -solid '#336699'");
    Helper blue({"--title", "Blue", "--geometry", "600x400+0+0", "--color", "0000ff"});
    Helper marked({"--title", "Ours", "--geometry", "200x200+100+100", "--color", "ff0000", "--no-capture"});
    Helper bare(
        {"--title", "Ours too", "--geometry", "200x200+1300+200", "--color", "ff0000", "--no-capture"});
    test::ScopedDataFolder data("record-marked");
    fs::create_directories(data.data());
    fs::path file = data.data() / "marked.mp4";
    auto session = start(*primary_screen_id(), file);
    ASSERT_TRUE(session) << session.error();
    begin(*session);
    std::this_thread::sleep_for(1500ms);
    auto kept = std::move(*session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    auto frames = decode_frames(file);
    ASSERT_GE(frames.count(), 1u);
    for (std::size_t n = 0; n < frames.count(); ++n) {
        auto c = frames.at(n, 200, 200);
        EXPECT_TRUE(near(c, 0, 0, 255)) << "frame " << n << ": " << c[0] << "," << c[1] << "," << c[2];
        // The screen shows the bare desktop in the root's colour, or in the compositing
        // manager's own: under our window as beside it, and never black.
        const auto beside = frames.at(n, 1400, 150);
        c = frames.at(n, 1400, 300);
        EXPECT_TRUE(near(c, beside[0], beside[1], beside[2]) && !near(c, 0, 0, 0))
            << "frame " << n << ": " << c[0] << "," << c[1] << "," << c[2] << " beside " << beside[0] << ","
            << beside[1] << "," << beside[2];
    }
}

// How many times a capture reports a change within `span`, looking every 50 ms.
int changes_over(platform::x11::Capture& capture, std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    int changes = 0;
    while (std::chrono::steady_clock::now() < end)
        changes += capture.wait_for_change(50ms);
    return changes;
}

// Waits for `wanted` changes, for up to a minute; returns how many came.
int changes_until(platform::x11::Capture& capture, int wanted) {
    auto end = std::chrono::steady_clock::now() + 60s;
    int changes = 0;
    while (changes < wanted && std::chrono::steady_clock::now() < end)
        changes += capture.wait_for_change(50ms);
    return changes;
}

// Only what shows in the picture changes it: our own windows repainting, appearing or going, and
// windows on another monitor, leave a monitor's capture still.
TEST_F(Capture, OnlyWindowsThatShowChangeTheMonitor) {
    run("xdotool mousemove 1900 1060");
    run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen && xrandr --setmonitor RIGHT "
        "960/254x1080/286+960+0 none");
    auto left = resolve_source("screen:LEFT");
    ASSERT_TRUE(left);
    auto capture = platform::x11::Capture::open_monitor(left->handle);
    ASSERT_TRUE(capture) << capture.error();
    changes_over(**capture, 300ms);
    struct Case {
        const char* name;
        std::vector<std::string> window;
        bool shows;
    };
    const Case cases[] = {
        {"one of ours, repainting", {"--geometry", "300x200+100+100", "--no-capture", "--moving"}, false},
        {"one of ours, a popup", {"--geometry", "300x200+100+100", "--no-capture", "--override"}, false},
        {"another program's on the other monitor", {"--geometry", "300x200+1200+100", "--moving"}, false},
        {"another program's on this monitor", {"--geometry", "300x200+100+100", "--moving"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shows) {
            // Appearing and each repaint are changes, however slowly they come; so is going.
            {
                Helper window(c.window); // shown once it returns
                EXPECT_GT(changes_until(**capture, 11), 10);
            }
            EXPECT_GT(changes_until(**capture, 1), 0);
        } else {
            int seen = 0;
            {
                Helper window(c.window);
                seen += changes_over(**capture, 1300ms);
            }
            seen += changes_over(**capture, 300ms);
            EXPECT_EQ(seen, 0);
        }
    }
    capture->reset();
    run("xrandr --delmonitor RIGHT && xrandr --delmonitor LEFT");
}

// The pointer over a still screen: moved by a device, or made to jump by a program (a warp,
// which no device reports), it makes a new picture with the pointer drawn at its new place; at
// rest it makes none.
TEST_F(Capture, ThePointerMovingIsAChange) {
    // A pointer picture of this test's own over the screen, whatever a window manager of an
    // earlier test left there.
    Display* own = XOpenDisplay(nullptr);
    ASSERT_TRUE(own);
    XDefineCursor(own, DefaultRootWindow(own), XCreateFontCursor(own, XC_left_ptr));
    XSync(own, False);
    struct Restore {
        Display* own;
        ~Restore() {
            XUndefineCursor(own, DefaultRootWindow(own));
            XCloseDisplay(own);
        }
    } restore{own};
    run("xdotool mousemove 500 500");
    auto capture = platform::x11::Capture::open_monitor(resolve_source(*primary_screen_id())->handle);
    ASSERT_TRUE(capture) << capture.error();
    const auto size = (*capture)->size();
    ASSERT_TRUE(size);
    // The 24 × 24 pixels round a point of a fresh read.
    auto patch = [&](int x, int y) {
        std::vector<std::uint8_t> out;
        auto frame = (*capture)->read(Rect::at(0, 0, size->width, size->height));
        EXPECT_TRUE(frame);
        if (!frame)
            return out;
        for (int row = y - 12; row < y + 12; ++row) {
            const std::uint8_t* p = frame->pixels.row(std::uint32_t(row)) + (x - 12) * 4;
            out.insert(out.end(), p, p + 24 * 4);
        }
        return out;
    };
    changes_over(**capture, 300ms);
    EXPECT_EQ(changes_over(**capture, 1500ms), 0) << "at rest";
    struct Step {
        const char* name;
        std::function<void()> move;
        int x, y;
    };
    const Step steps[] = {
        {"moved", [] { run("xdotool mousemove_relative 100 20"); }, 600, 520}, // as a mouse moves it
        {"warped",
         [] {
             Display* display = XOpenDisplay(nullptr);
             XWarpPointer(display, 0L, DefaultRootWindow(display), 0, 0, 0, 0, 700, 540);
             XCloseDisplay(display);
         },
         700, 540},
    };
    int x = 500, y = 500;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto there_before = patch(step.x, step.y), here_before = patch(x, y);
        changes_over(**capture, 100ms);
        step.move();
        EXPECT_EQ(changes_until(**capture, 1), 1);
        EXPECT_NE(patch(step.x, step.y), there_before) << "drawn at its new place";
        EXPECT_NE(patch(x, y), here_before) << "gone from the old one";
        x = step.x, y = step.y;
        changes_over(**capture, 300ms);
    }
}

// A still screen under one of our windows that repaints all the time: the recording keeps its
// length with the still-screen repeats, and takes no more pictures than those.
TEST_F(Capture, OurWindowRepaintingRecordsOnlyRepeats) {
    Helper ours({"--title", "Ours", "--geometry", "300x200+100+100", "--color", "ff0000", "--no-capture",
                 "--moving"});
    run("xdotool mousemove 1900 1060");
    test::ScopedDataFolder data("record-still");
    fs::create_directories(data.data());
    fs::path file = data.data() / "still.mp4";
    auto session = start(*primary_screen_id(), file, true);
    ASSERT_TRUE(session) << session.error();
    const Instant beginning = clock_now();
    begin(*session);
    const Instant begun = clock_now();
    std::this_thread::sleep_for(3s);
    const Instant finishing = clock_now();
    auto kept = std::move(*session).finish(Keep::File);
    const Instant finished = clock_now();
    ASSERT_TRUE(kept) << kept.error();
    // As long as the time recorded, which ends once the capture has, later on a busy machine.
    expect_recorded_between(*kept, finishing - begun, finished - beginning);
    const double seconds = double(*kept) / 1e7;
    auto probe = test::ffprobe(file);
    for (const auto& stream : probe["streams"])
        EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), seconds, 0.1) << stream["codec_name"];
    // The first picture and a repeat every 0.25 s or a little more (fewer when a busy machine
    // holds the pump up); the window's 60 repaints a second made none.
    int pictures = 0;
    for (const auto& packet : probe["packets"])
        pictures += packet["codec_type"] == "video";
    EXPECT_GE(pictures, 2);
    EXPECT_LE(pictures, int(seconds * 4) + 3);
}

// The luma of every picture of `file` at full size, one byte a pixel.
struct Luma {
    int w = 0, h = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t count() const { return bytes.size() / (std::size_t(w) * h); }
    int at(std::size_t n, int x, int y) const { return bytes[n * w * h + std::size_t(y) * w + x]; }
};
Luma decode_luma(const fs::path& file, int w, int h) {
    std::string command =
        fmt::format("ffmpeg -v error -i '{}' -vf setpts=N -fps_mode passthrough -f rawvideo -pix_fmt gray -",
                    file.string());
    Luma luma{w, h, {}};
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[65536];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        luma.bytes.insert(luma.bytes.end(), buffer, buffer + n);
    return luma;
}

// A still window where a few rows change, and another moved mid-take: every picture shows the
// changed rows whole, their first and last rows alike with their middle, the rows around them
// and the rest of the window unchanged; the moved window shows at its new place, and its old
// place no longer.
TEST_F(Capture, ChangedRowsAndAMovedWindowRecordWhole) {
    // Rows 101-116 of the window (odd first row, even last) are 251-266 on the screen.
    Helper rows(
        {"--title", "Rows", "--geometry", "600x300+200+150", "--color", "206040", "--stripe", "101:16"});
    Helper mover({"--title", "Mover", "--geometry", "200x100+1000+600", "--color", "00ff00"});
    run("xdotool mousemove 1900 1060");
    test::ScopedDataFolder data("record-rows");
    fs::create_directories(data.data());
    fs::path file = data.data() / "rows.mp4";
    auto session = start(*primary_screen_id(), file);
    ASSERT_TRUE(session) << session.error();
    begin(*session);
    std::this_thread::sleep_for(1500ms);
    run(fmt::format("xdotool windowmove --sync {} 1300 700", mover.window));
    std::this_thread::sleep_for(1500ms);
    auto kept = std::move(*session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();

    auto luma = decode_luma(file, 1920, 1080);
    ASSERT_GE(luma.count(), 2u);
    const int base = luma.at(0, 500, 200);
    int white = 0, black = 0;
    for (std::size_t n = 0; n < luma.count(); ++n) {
        SCOPED_TRACE(n);
        for (int x = 210; x < 800; x += 45) {
            const int middle = luma.at(n, x, 258);
            EXPECT_TRUE(middle < 60 || middle > 200) << middle;
            EXPECT_NEAR(luma.at(n, x, 251), middle, 20) << "first changed row, x " << x;
            EXPECT_NEAR(luma.at(n, x, 266), middle, 20) << "last changed row, x " << x;
            for (int y : {200, 250, 267, 350})
                EXPECT_NEAR(luma.at(n, x, y), base, 20) << "row " << y << ", x " << x;
        }
        white += luma.at(n, 500, 258) > 200;
        black += luma.at(n, 500, 258) < 60;
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
    const std::size_t last = luma.count() - 1;
    const int green = luma.at(0, 1100, 650);
    EXPECT_NEAR(luma.at(last, 1400, 750), green, 20) << "the new place";
    EXPECT_GT(std::abs(luma.at(last, 1050, 620) - green), 20) << "the old place";
}

// A window or an area with an odd side is recorded without its last column or row, pixel for
// pixel: one-pixel lines stay where they are and as sharp, all the way to the far edges.
TEST_F(Capture, OddSidesAreCutNotScaled) {
    Helper lines({"--title", "Lines", "--geometry", "401x301+300+200", "--color", "ffffff", "--lines"});
    run("xdotool mousemove 1900 1060");
    auto monitor = resolve_source(*primary_screen_id())->handle;
    const std::pair<const char*, std::string> targets[] = {
        {"window", lines.id()},
        {"area", fmt::format("area:{}:300,200,701,501", monitor)},
    };
    for (const auto& [name, id] : targets) {
        SCOPED_TRACE(name);
        test::ScopedDataFolder data("record-odd");
        fs::create_directories(data.data());
        fs::path file = data.data() / "odd.mp4";
        auto session = start(id, file);
        ASSERT_TRUE(session) << session.error();
        begin(*session);
        std::this_thread::sleep_for(700ms);
        auto kept = std::move(*session).finish(Keep::File);
        ASSERT_TRUE(kept) << kept.error();
        auto probe = test::ffprobe(file);
        ASSERT_EQ(probe["streams"][0]["width"], 400);
        ASSERT_EQ(probe["streams"][0]["height"], 300);
        auto luma = decode_luma(file, 400, 300);
        ASSERT_GE(luma.count(), 1u);
        const std::size_t last = luma.count() - 1;
        int wrong = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                const bool line = x % 4 == 0 || y % 4 == 0;
                const int at = luma.at(last, x, y);
                if (line ? at > 90 : at < 160)
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels off their lines, of 120,000";
    }
}

TEST_F(Capture, AFlashDuringAPauseIsNotRecorded) {
    Helper pattern({"--title", "Pattern", "--geometry", "1600x900+100+100", "--color", "208020", "--moving"});
    test::ScopedDataFolder data("record-pause");
    fs::create_directories(data.data());
    fs::path file = data.data() / "pause.mp4";
    auto session = start(*primary_screen_id(), file);
    ASSERT_TRUE(session) << session.error();
    const Instant beginning = clock_now();
    begin(*session);
    const Instant begun = clock_now();
    std::this_thread::sleep_for(1s);
    const Instant pausing = clock_now();
    session->pause(clock_now());
    const Instant paused = clock_now();
    {
        // Shown once the constructor returns; kept up while the paused frame thread, which only
        // lets go of the screen's changes now and then, comes round twice. The pump sleeps
        // meanwhile: a paused take costs nothing.
        Helper flash({"--title", "Flash", "--geometry", "600x600+600+200", "--color", "ff00ff"});
        const pid_t frames = test::thread_named("capture-frames");
        ASSERT_NE(frames, 0);
        // From the pump's last pass after the pause on, it sleeps through the frame thread's
        // rounds. Watched on the pump's own thread: the take's beat also moves while the
        // encoder takes the pictures still waiting for it, longer on a busy machine.
        const pid_t pump = test::thread_named("recorder-pump");
        ASSERT_NE(pump, 0);
        long rounds = test::context_switches(frames), slept = test::context_switches(pump);
        ASSERT_TRUE(test::eventually([&] {
            if (test::context_switches(frames) <= rounds)
                return false;
            rounds = test::context_switches(frames);
            const long before = std::exchange(slept, test::context_switches(pump));
            return slept == before;
        }));
        ASSERT_TRUE(test::eventually([&] { return test::context_switches(frames) >= rounds + 2; }));
        EXPECT_EQ(test::context_switches(pump), slept) << "the paused pump woke";
    }
    // Gone from the screen, as the compositing manager repaints it, before the take goes on.
    ASSERT_TRUE(test::eventually([] { return !screen_shows(900, 500, 0xff00ff); }));
    const Instant resuming = clock_now();
    session->resume(clock_now());
    const Instant resumed = clock_now();
    std::this_thread::sleep_for(1s);
    const Instant finishing = clock_now();
    auto kept = std::move(*session).finish(Keep::File);
    const Instant finished = clock_now();
    ASSERT_TRUE(kept) << kept.error();
    // The time recorded, without the pause; each call took effect at some instant while it ran.
    expect_recorded_between(*kept, (pausing - begun) + (finishing - resumed),
                            (paused - beginning) + (finished - resuming));
    // Every picture the take has, however few a busy machine took, is free of the flash.
    auto frames = decode_frames(file);
    ASSERT_GE(frames.count(), 2u);
    for (std::size_t n = 0; n < frames.count(); ++n)
        EXPECT_FALSE(near(frames.at(n, 900, 500), 255, 0, 255)) << "frame " << n;
}

// A click during a recording: its tick in the sound, a red ripple round the pointer in the
// pictures from the tick on, gone again half a second later. The press is stamped when the
// watcher reads it, which a busy machine delays by any amount: the test waits for the watcher
// to have it and checks the tick and the ripple against each other, not against its own clock.
TEST_F(Capture, AClickLeavesARippleAndATick) {
    Helper backdrop({"--title", "Backdrop", "--geometry", "800x600+100+100", "--color", "20a040"});
    test::ScopedDataFolder data("record-click");
    fs::create_directories(data.data());
    fs::path file = data.data() / "click.mp4";
    auto target = resolve_source(*primary_screen_id());
    ASSERT_TRUE(target);
    CaptureOptions options;
    options.output_path = file;
    options.flags.click_effect = flag(true);
    options.flags.click_sound = flag(true);
    options.file_size = FileSize::Balanced;
    options.fps = 30;
    // The watcher asks at each press whether it is the recorder's own, just before stamping it:
    // answered "no", and the asking tells that the press has been read.
    std::atomic<bool> seen = false;
    set_press_on_ui([&seen](std::int32_t, std::int32_t) {
        seen = true;
        return false;
    });
    struct Forget {
        ~Forget() { set_press_on_ui(nullptr); }
    } forget;
    run("xdotool mousemove 40 40");
    auto session = start_capture_session(*target, std::move(options));
    ASSERT_TRUE(session) << session.error();
    // The first picture opens the file: the take has one from its start.
    for (int i = 0; i < 1200 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(50ms);
    begin(*session);
    // Lengths of the take are read from its own clock, which a busy machine doesn't stretch.
    const auto recorded_until = [&](MediaTime at) {
        for (int i = 0; i < 6000 && session->elapsed() < at; ++i)
            std::this_thread::sleep_for(10ms);
        return session->elapsed() >= at;
    };
    ASSERT_TRUE(recorded_until(10'000'000)) << "a second recorded before the press";
    const MediaTime clicking = session->elapsed();
    run("xdotool mousemove 500 400 click 1");
    for (int i = 0; i < 1200 && !seen; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(seen) << "the watcher never read the press";
    // Recorded after it for longer than the ripple's life.
    ASSERT_TRUE(recorded_until(session->elapsed() + 15'000'000));
    auto kept = std::move(*session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();

    // The tick: the first sound in an otherwise silent recording, at the click's partials.
    auto samples = sound_samples(file);
    std::optional<std::size_t> tick;
    for (std::size_t at = 0; at + 480 <= samples.size() && !tick; at += 240)
        if (goertzel(samples, at, 480, 2200) > 20000)
            tick = at;
    ASSERT_TRUE(tick) << "no click sound";
    // Measured a little later, inside the tick: a window over its very start sees every pitch.
    EXPECT_GT(goertzel(samples, *tick + 240, 480, 2200), 5 * goertzel(samples, *tick + 240, 480, 1000));
    // Not before the press, give or take the sound's blocks.
    const double click_s = double(*tick) / 48000;
    EXPECT_GT(click_s, double(clicking) / 1e7 - 0.2);

    // Red pixels round the press point (the pointer itself is drawn in at the centre).
    std::string command = fmt::format("ffmpeg -v error -i '{}' -vf fps=30,crop=120:120:440:340 -f rawvideo "
                                      "-pix_fmt rgb24 -",
                                      file.string());
    std::vector<std::uint8_t> bytes;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        char buffer[65536];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
            bytes.insert(bytes.end(), buffer, buffer + n);
    }
    const std::size_t frame_bytes = 120 * 120 * 3;
    auto red_pixels = [&](double at_s) {
        std::size_t n = std::size_t(at_s * 30 + 0.5);
        if ((n + 1) * frame_bytes > bytes.size())
            return -1;
        int red = 0;
        for (std::size_t i = n * frame_bytes; i < (n + 1) * frame_bytes; i += 3)
            red += bytes[i] > 120 && bytes[i] > bytes[i + 1] + 40 && bytes[i] > bytes[i + 2] + 40;
        return red;
    };
    EXPECT_EQ(red_pixels(click_s - 0.2), 0) << "before the click";
    // The ripple shows in some picture after the click, however few a busy machine took and
    // however late the first of them came.
    const double last_s = double(bytes.size() / frame_bytes - 1) / 30;
    int ripple = 0;
    for (double at = click_s; at < last_s; at += 1.0 / 30)
        ripple = std::max(ripple, red_pixels(at));
    EXPECT_GT(ripple, 100) << "after the click";
    ASSERT_GT(last_s, click_s + 1.0);
    EXPECT_EQ(red_pixels(last_s), 0) << "after the ripple's life";
}

TEST_F(Capture, AreasAreKeptToTheScreens) {
    auto monitor = resolve_source(*primary_screen_id())->handle;
    test::ScopedDataFolder data("record-area");
    fs::create_directories(data.data());
    auto far_away = start(fmt::format("area:{}:5000,5000,6000,6000", monitor), data.data() / "far.mp4");
    ASSERT_FALSE(far_away);
    EXPECT_EQ(far_away.error(), area_off_screen_error);
    auto upside_down = start(fmt::format("area:{}:300,300,100,100", monitor), data.data() / "upside.mp4");
    ASSERT_FALSE(upside_down);
    EXPECT_EQ(upside_down.error(), area_off_screen_error);
    EXPECT_EQ(start("area:12345:0,0,100,100", data.data() / "gone.mp4").error(), screen_gone_error);

    // Huge edges are cut at the screens; the part off the left edge is cut too.
    fs::create_directories(data.data());
    fs::path file = data.data() / "area.mp4";
    auto session = start(fmt::format("area:{}:-2147483648,100,301,2147483647", monitor), file);
    ASSERT_TRUE(session) << session.error();
    begin(*session);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(std::move(*session).finish(Keep::File));
    auto probe = test::ffprobe(file);
    EXPECT_EQ(probe["streams"][0]["width"], 300);
    EXPECT_EQ(probe["streams"][0]["height"], 980);
}

} // namespace
} // namespace vexlo::engine
