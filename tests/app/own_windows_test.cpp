// The real program records the screen while the pointer rests on each of the bar's buttons until
// its tooltip shows. The screen shows them; the recording must not. Both are read with the
// program's own text recognition. Needs the test display, sound and session bus of scripts/test.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log_lines.hpp"
#include "shown_window.hpp"
#include "snip/ocr.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text after `prefix` on the first log line that starts with it, once the log has it.
std::optional<std::string> wait_for_log(const fs::path& log, const std::string& prefix,
                                        std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        std::istringstream lines(vexlo::test::untimed(read_file(log)));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(prefix))
                return line.substr(prefix.size());
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// The screen's pixels inside `b`, opaque.
vexlo::snip::Picture screen_picture(const Box& b) {
    std::string rgb = output_of(
        fmt::format("import -window root -crop {}x{}+{}+{} -depth 8 rgb:- 2>/dev/null", b.w, b.h, b.x, b.y));
    vexlo::snip::Picture picture{{}, static_cast<std::uint32_t>(b.w), static_cast<std::uint32_t>(b.h)};
    picture.rgba.reserve(rgb.size() / 3 * 4);
    for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3)
        picture.rgba.insert(picture.rgba.end(),
                            {static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
                             static_cast<std::uint8_t>(rgb[i + 2]), 255});
    return picture;
}

// The words of four letters or more that text recognition reads in `picture`.
std::set<std::string> words_in(const vexlo::snip::Picture& picture) {
    std::set<std::string> words;
    auto read = vexlo::snip::read_text(
        picture, {0, 0, static_cast<std::int32_t>(picture.w), static_cast<std::int32_t>(picture.h)});
    EXPECT_TRUE(read) << (read ? "" : read.error());
    if (!read)
        return words;
    for (const auto& line : read->lines)
        for (const auto& word : line.words) {
            std::string letters;
            for (char c : word.text)
                if (std::isalpha(static_cast<unsigned char>(c)))
                    letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (letters.size() >= 4)
                words.insert(letters);
        }
    return words;
}

// The bar's pill: the bounding box of its near-black pixels inside the bar window's box.
std::optional<Box> pill_in(const Box& window) {
    auto picture = screen_picture(window);
    int l = window.w, t = window.h, r = -1, b = -1;
    for (int y = 0; y < window.h; ++y)
        for (int x = 0; x < window.w; ++x) {
            const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * window.w + x) * 4];
            if (picture.rgba.size() >= (static_cast<std::size_t>(y) * window.w + x + 1) * 4 && p[0] < 60 &&
                p[1] < 60 && p[2] < 60)
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
    if (r < 0)
        return std::nullopt;
    return Box{window.x + l, window.y + t, r - l + 1, b - t + 1};
}

std::optional<Box> bar_window() {
    return shown_window("^Vexlo$");
}

// Where the shown tooltip is, if one is: GTK gives its tooltips' windows the tooltip type.
std::optional<Box> tooltip_box() {
    const std::string id = output_of(
        "for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do xprop -id $w "
        "_NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && echo $w && break; done");
    if (id.empty())
        return std::nullopt;
    return window_geometry(id);
}

// The middle of each button of the recording pill, from the pause button on: the marks drawn
// across the pill's middle rows (light icons, the red stop button), one a run. The stop button
// is the last run that is mostly red (the badge and the dot lie left of it, the muted
// microphone's strokes are thin); what lies left of the pause button beside it has no tooltip.
std::vector<int> buttons_in(const Box& pill) {
    const Box band{pill.x, pill.y + pill.h / 2 - 6, pill.w, 12};
    const auto picture = screen_picture(band);
    std::vector<bool> marked(band.w);
    std::vector<int> red(band.w);
    for (int x = 0; x < band.w; ++x)
        for (int y = 0; y < band.h; ++y) {
            const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * band.w + x) * 4];
            marked[x] = marked[x] || std::max({p[0], p[1], p[2]}) > 110;
            red[x] += p[0] > 180 && p[1] < 110 && p[2] < 110;
        }
    struct Run {
        int first, last, red;
    };
    std::vector<Run> runs;
    for (int x = 0; x < band.w; ++x) {
        if (!marked[x])
            continue;
        if (runs.empty() || x - runs.back().last > 6)
            runs.push_back({x, x, 0});
        runs.back().last = x;
        runs.back().red += red[x];
    }
    auto stop = std::ranges::find_if(runs.rbegin(), runs.rend(), [&](const Run& r) {
        return r.last - r.first >= 16 && r.red * 2 > (r.last - r.first + 1) * band.h;
    });
    if (stop == runs.rend() || std::next(stop) == runs.rend())
        return {};
    std::vector<int> middles;
    for (auto r = std::next(stop).base() - 1; r != runs.end(); ++r)
        middles.push_back(pill.x + (r->first + r->last) / 2);
    return middles;
}

Box joined(const Box& a, const Box& b) {
    const int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    return {l, t, std::max(a.x + a.w, b.x + b.w) - l, std::max(a.y + a.h, b.y + b.h) - t};
}

TEST(OwnWindows, TooltipsOfTheBarAreNotRecorded) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    // Recognition on one thread: on a loaded machine its thread team waits on itself for long.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    const fs::path dir = fs::temp_directory_path() / ("vexlo-own-windows-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "out");
    const fs::path log = dir / "data" / "Vexlo" / "log.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); // a single-instance guard of its own
        ::setenv("VEXLO_OUTPUT_DIR", (dir / "out").c_str(), 1);
        ::execl(VEXLO_EXE, VEXLO_EXE, nullptr);
        ::_exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};

    ASSERT_TRUE(wait_for_log(log, "ready", 60s)) << read_file(log);
    std::optional<Box> window;
    for (int i = 0; i < 600 && !(window = bar_window()); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(window) << "the bar never showed";

    ASSERT_EQ(std::system("xdotool mousemove 20 20 key ctrl+alt+r"), 0);
    auto file = wait_for_log(log, "recording: ", 60s);
    ASSERT_TRUE(file) << read_file(log);
    // The countdown, then the recording's pill.
    ASSERT_TRUE(wait_for_log(log, "recording: began", 60s)) << read_file(log);
    std::optional<Box> pill;
    for (int i = 0; i < 600 && !(pill = pill_in(*window)); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(pill) << "no pill";

    // The pointer rests on each button in turn until its tooltip shows on the screen. Between
    // two it leaves the bar and the tooltip goes, so the next one shown is that button's own.
    const auto buttons = buttons_in(*pill);
    ASSERT_GE(buttons.size(), 3u) << "the pill's buttons weren't found";
    const auto began = std::chrono::steady_clock::now();
    std::set<std::string> shown;
    std::optional<Box> tips; // all the places tooltips showed
    const int y = pill->y + pill->h / 2;
    for (const int x : buttons) {
        ASSERT_EQ(std::system("xdotool mousemove 20 20"), 0);
        for (int i = 0; i < 600 && tooltip_box(); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_FALSE(tooltip_box()) << "a tooltip stays after the pointer left the bar";
        // The pointer rests; a tooltip is asked for at a move, so one that doesn't come (the page
        // hadn't named it yet at the move) is asked for again by a nudge now and then. A move
        // while a tooltip is on its way starts its wait again, so nudges are seconds apart.
        std::set<std::string> words;
        auto nudged = std::chrono::steady_clock::time_point();
        int moves = 0;
        for (auto end = std::chrono::steady_clock::now() + 60s;
             words.empty() && std::chrono::steady_clock::now() < end;) {
            const auto tip = tooltip_box();
            if (tip) {
                words = words_in(screen_picture(*tip)); // empty while it is being drawn
                if (!words.empty())
                    tips = tips ? joined(*tips, *tip) : *tip;
            } else if (std::chrono::steady_clock::now() - nudged > 3s) {
                ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {}", x + moves++ % 2, y).c_str()), 0);
                nudged = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(words.empty()) << "no tooltip at x " << x;
        shown.merge(words);
    }
    ASSERT_EQ(std::system("xdotool mousemove 20 20 key ctrl+alt+r"), 0);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_log(log, "recording saved", 60s)) << read_file(log);
    EXPECT_GE(shown.size(), 3u) << "the tooltips never showed";
    ASSERT_TRUE(tips);

    // The take ran at least from the first rest to the stop, whatever a busy machine did.
    const double seconds = std::atof(
        output_of(fmt::format("ffprobe -v error -show_entries format=duration -of csv=p=0 '{}'", *file))
            .c_str());
    EXPECT_GE(seconds, std::chrono::duration<double>(stopped - began).count() - 0.5)
        << "the recording is too short";

    // Every picture of the recording where the tooltips were (in whole pairs of pixels, as its
    // colours are stored), read whenever it changed.
    const int left = tips->x & ~1, top = tips->y & ~1;
    const Box above{left, top, (tips->x + tips->w - left + 1) & ~1, (tips->y + tips->h - top + 1) & ~1};
    std::unique_ptr<FILE, int (*)(FILE*)> frames(
        ::popen(fmt::format("ffmpeg -v error -i '{}' -vf crop={}:{}:{}:{} -f rawvideo -pix_fmt rgba -", *file,
                            above.w, above.h, above.x, above.y)
                    .c_str(),
                "r"),
        ::pclose);
    ASSERT_TRUE(frames);
    const std::size_t frame_bytes = static_cast<std::size_t>(above.w) * above.h * 4;
    std::vector<std::uint8_t> frame(frame_bytes), read_last;
    std::set<std::string> recorded;
    std::size_t count = 0;
    while (std::fread(frame.data(), 1, frame_bytes, frames.get()) == frame_bytes) {
        ++count;
        std::size_t changed = 0;
        for (std::size_t i = 0; !read_last.empty() && i < frame_bytes; i += 4)
            changed += std::abs(frame[i] - read_last[i]) + std::abs(frame[i + 1] - read_last[i + 1]) +
                           std::abs(frame[i + 2] - read_last[i + 2]) >
                       90;
        if (!read_last.empty() && changed < 20)
            continue;
        read_last = frame;
        recorded.merge(
            words_in({frame, static_cast<std::uint32_t>(above.w), static_cast<std::uint32_t>(above.h)}));
    }
    ASSERT_GT(count, 0u) << "no pictures in the recording";
    std::vector<std::string> leaked;
    std::ranges::set_intersection(shown, recorded, std::back_inserter(leaked));
    std::printf("tooltip words on the screen: %s\n", fmt::format("{}", fmt::join(shown, " ")).c_str());
    EXPECT_TRUE(leaked.empty()) << "tooltip words in the recording: "
                                << fmt::format("{}", fmt::join(leaked, " "));
    fs::remove_all(dir);
}

} // namespace
