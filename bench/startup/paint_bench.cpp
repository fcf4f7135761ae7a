// When the program's windows first show something, as a person sees it on the screen.
//
//     vexlo_bench_paint bar <log> <program> [arguments...]
//         starts the program and prints, in ms from its start: "ready" in its log, the bar window
//         "Vexlo" mapped, and the screen under the bar first changed (its pill drawn; the window
//         is see-through, so a mapped window that has drawn nothing changes nothing)
//     vexlo_bench_paint countdown <log> <program> [arguments...]
//         starts the program (given --tray, say), waits for "ready" and 8 s more, presses ctrl+alt+r,
//         and prints, in ms from the key: the bar mapped, the screen under it changed, and "began"
//         in the log
//     vexlo_bench_paint card
//         on a running program: presses ctrl+alt+s, drags an area on the overlay and prints, in ms
//         from the button's release: the card "Vexlo snip" mapped and the screen under it changed
//
// Each prints one line of figures; bench/startup/run runs them several times and takes medians.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0; // windows come and go while they are looked at
}

bool log_has(const std::string& path, const std::string& line) {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (l == line || l.find(line) != std::string::npos)
            return true;
    return false;
}

std::string title_of(Display* d, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name)
        out = name;
    if (name)
        XFree(name);
    return out;
}

// The root's pixels in `r` (x, y, w, h): what the compositor last put on the screen there.
std::vector<std::uint32_t> screen_at(Display* d, int x, int y, int w, int h) {
    std::vector<std::uint32_t> out;
    if (XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap)) {
        out.reserve(static_cast<std::size_t>(w) * h);
        for (int j = 0; j < h; j += 2)
            for (int i = 0; i < w; i += 2)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFFu);
        XDestroyImage(image);
    }
    return out;
}

struct Watch {
    Display* d;
    explicit Watch(Display* display) : d(display) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
    }
    // The first window titled `title` that becomes viewable, with its place on the screen.
    struct Shown {
        Window w;
        int x, y, width, height;
    };
    std::optional<Shown> poll_mapped(const std::string& title) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            Window w = 0;
            if (e.type == CreateNotify) {
                XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
                w = e.xcreatewindow.window;
            } else if (e.type == MapNotify) {
                w = e.xmap.window;
            }
            XWindowAttributes a;
            if (w && std::getenv("PAINT_DEBUG"))
                fmt::print(stderr, "event {} window {:x} title '{}'\n", e.type, w, title_of(d, w));
            if (w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && title_of(d, w) == title) {
                int x = 0, y = 0;
                Window child;
                XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
                return Shown{w, x, y, a.width, a.height};
            }
        }
        return std::nullopt;
    }
};

pid_t spawn(char** argv) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

// Presses a chord of keysym names with XTest.
void press(Display* d, std::initializer_list<const char*> names) {
    std::vector<KeyCode> codes;
    for (const char* n : names)
        codes.push_back(XKeysymToKeycode(d, XStringToKeysym(n)));
    for (KeyCode c : codes)
        XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XFlush(d);
}

struct Paint {
    std::optional<double> mapped, drawn;
};

// Waits (at most 30 s from `start`) for window `title` to map and then for the screen under it
// to differ from `before` (taken of the whole screen, sampled as screen_at does).
Paint watch_paint(Display* d, Watch& watch, const std::string& title, Clock::time_point start,
                  const std::vector<std::uint32_t>& before, int screen_w) {
    Paint out;
    std::optional<Watch::Shown> shown;
    while (ms_since(start) < 30'000 && !out.drawn) {
        if (!shown) {
            shown = watch.poll_mapped(title);
            if (shown)
                out.mapped = ms_since(start);
        }
        if (shown) {
            const auto now = screen_at(d, shown->x, shown->y, shown->width, shown->height);
            // The same area of the picture taken before.
            std::size_t n = 0;
            std::size_t k = 0;
            const int row = (screen_w + 1) / 2;
            for (int j = 0; j < shown->height; j += 2)
                for (int i = 0; i < shown->width; i += 2, ++k) {
                    const std::size_t at =
                        static_cast<std::size_t>((shown->y + j) / 2) * row + (shown->x + i) / 2;
                    if (k < now.size() && at < before.size() && now[k] != before[at])
                        ++n;
                }
            if (n > 200)
                out.drawn = ms_since(start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
}

std::string ms(std::optional<double> v) {
    return v ? fmt::format("{:.0f}", *v) : std::string("-");
}

// The test display with its width and the whole screen as it was before the step measured.
struct Desk {
    Display* d = nullptr;
    int sw = 0;
    std::vector<std::uint32_t> before;

    Desk() : d(XOpenDisplay(nullptr)) {
        if (!d)
            return;
        XSetErrorHandler(ignore_errors);
        sw = DisplayWidth(d, DefaultScreen(d));
        before = screen_at(d, 0, 0, sw, DisplayHeight(d, DefaultScreen(d)));
    }
    ~Desk() {
        if (d)
            XCloseDisplay(d);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;
};

int bar(bool countdown, const std::string& log, char** argv) {
    Desk desk;
    if (!desk.d)
        return 1;
    Display* d = desk.d;
    const int sw = desk.sw;
    const auto& before = desk.before;
    Watch watch(d);
    auto start = Clock::now();
    const pid_t pid = spawn(argv);
    if (pid < 0)
        return 1;
    std::optional<double> ready;
    while (!ready && ms_since(start) < 30'000) {
        if (log_has(log, "ready"))
            ready = ms_since(start);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Paint paint;
    std::optional<double> began;
    if (countdown) {
        // A person presses it a while after the start, not the instant the program is ready.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        start = Clock::now();
        press(d, {"Control_L", "Alt_L", "r"});
        paint = watch_paint(d, watch, "Vexlo", start, before, sw);
        while (!began && ms_since(start) < 30'000) {
            if (log_has(log, "began"))
                began = ms_since(start);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        paint = watch_paint(d, watch, "Vexlo", start, before, sw);
    }
    if (countdown)
        fmt::print("key to bar mapped {} ms, to its pill drawn {} ms, to the take begun {} ms\n",
                   ms(paint.mapped), ms(paint.drawn), ms(began));
    else
        fmt::print("start to ready {} ms, to bar mapped {} ms, to its pill drawn {} ms\n", ms(ready),
                   ms(paint.mapped), ms(paint.drawn));
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}

int card() {
    Desk desk;
    if (!desk.d)
        return 1;
    Display* d = desk.d;
    const int sw = desk.sw;
    const auto& before = desk.before;
    Watch watch(d);
    XTestFakeMotionEvent(d, -1, 300, 300, CurrentTime);
    press(d, {"Control_L", "Alt_L", "s"});
    Clock::time_point t = Clock::now();
    while (!watch.poll_mapped("Vexlo snip 1") && ms_since(t) < 30'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the overlay's page takes the pointer
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    for (int i = 1; i <= 10; ++i) {
        XTestFakeMotionEvent(d, -1, 300 + i * 30, 300 + i * 20, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto start = Clock::now();
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    const Paint paint = watch_paint(d, watch, "Vexlo snip", start, before, sw);
    fmt::print("release to card mapped {} ms, to the card drawn {} ms\n", ms(paint.mapped), ms(paint.drawn));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if ((what == "bar" || what == "countdown") && argc >= 4)
        return bar(what == "countdown", argv[2], argv + 3);
    if (what == "card")
        return card();
    fmt::print(stderr, "usage: vexlo_bench_paint bar|countdown <log> <program> [arguments...] | card\n");
    return 2;
}
