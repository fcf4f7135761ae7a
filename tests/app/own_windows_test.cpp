// The real program records the screen while the pointer rests on each of the bar's buttons, so
// that their tooltips show. The screen shows them; the recording must not. Both are read with the
// program's own text recognition. Needs the test display, sound and session bus of scripts/test.
#include <algorithm>
#include <array>
#include <chrono>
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

    // The pointer rests on each button in turn; a tooltip shows above the pill, on the screen.
    // Tooltips show just above the pointer, over the pill's upper edge.
    const Box above{window->x, pill->y - 70, window->w, 80};
    std::set<std::string> shown;
    std::size_t rests = 0;
    for (int x = pill->x + 40; x < pill->x + pill->w - 10; x += 34) {
        // Moved twice, as a resting hand does: by the second move the page has named the tooltip.
        int y = pill->y + pill->h / 2;
        ASSERT_EQ(
            std::system(
                fmt::format("xdotool mousemove {} {} sleep 0.2 mousemove {} {}", x, y, x + 1, y).c_str()),
            0);
        std::this_thread::sleep_for(900ms);
        shown.merge(words_in(screen_picture(above)));
        ++rests;
    }
    ASSERT_EQ(std::system("xdotool mousemove 20 20 key ctrl+alt+r"), 0);
    ASSERT_TRUE(wait_for_log(log, "recording saved", 60s)) << read_file(log);
    EXPECT_GE(shown.size(), 3u) << "the tooltips never showed";

    // Every second of the recording, read where the tooltips were.
    std::string frames =
        output_of(fmt::format("ffmpeg -v error -i '{}' -vf fps=1,crop={}:{}:{}:{} -f rawvideo "
                              "-pix_fmt rgba -",
                              *file, above.w, above.h, above.x, above.y));
    const std::size_t frame_bytes = static_cast<std::size_t>(above.w) * above.h * 4;
    // Each rest took more than a second of the take, so the take has at least a frame a rest.
    ASSERT_GE(frames.size() / frame_bytes, rests) << "the recording is too short";
    std::set<std::string> recorded;
    for (std::size_t at = 0; at + frame_bytes <= frames.size(); at += frame_bytes) {
        vexlo::snip::Picture frame{{frames.begin() + static_cast<std::ptrdiff_t>(at),
                                    frames.begin() + static_cast<std::ptrdiff_t>(at + frame_bytes)},
                                   static_cast<std::uint32_t>(above.w),
                                   static_cast<std::uint32_t>(above.h)};
        recorded.merge(words_in(frame));
    }
    std::vector<std::string> leaked;
    std::ranges::set_intersection(shown, recorded, std::back_inserter(leaked));
    std::printf("tooltip words on the screen: %s\n", fmt::format("{}", fmt::join(shown, " ")).c_str());
    EXPECT_TRUE(leaked.empty()) << "tooltip words in the recording: "
                                << fmt::format("{}", fmt::join(leaked, " "));
    fs::remove_all(dir);
}

} // namespace
