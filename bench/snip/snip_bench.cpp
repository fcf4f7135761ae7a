// What a snip costs the user, in two measures.
//
//     vexlo_bench_snip snapshot <runs>        the snapshot against `xwd -root -silent`, taken in
//                                              turn on the same screen: wall and CPU medians
//     vexlo_bench_snip overlay <key> <runs>   the time from pressing the snip shortcut (XTest,
//                                              as xdotool does) to the screen showing the
//                                              shading of the first overlay window "Vexlo snip 1"
//                                              (the frozen picture dimmed), the first frame in
//                                              which a drag counts; Escape closes it
//     vexlo_bench_snip editor <key> <runs>    the time from letting go of a drag on the overlay
//                                              to the editor's window showing that snip
//     vexlo_bench_snip drag <key> <runs>      the shortcut and a drag 5 ms after it: how many
//                                              drags made their snip, and the time from the key
//                                              to the overlay closing with it
//     vexlo_bench_snip command <title> <runs> <program> [arguments...]
//                                              the same for another tool started as a command
//                                              (say `flameshot gui`, its daemon running): from
//                                              the start of the command to its window <title>
//                                              mapped and the screen showing it dimmed
//
// Both print one line per measure and a "ratio:" line; run them through bench/snip/run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "common/support.hpp"
#include "snip/snapshot.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
           double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpu_seconds(usage);
}

struct Cost {
    double wall = 0, cpu = 0;
};

// One run of `xwd -root -silent` into /dev/null: its wall time and its own CPU time.
std::optional<Cost> xwd_once() {
    char program[] = "xwd", root[] = "-root", silent[] = "-silent";
    char* argv[] = {program, root, silent, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Cost{seconds_since(start), cpu_seconds(usage)};
}

int snapshot_bench(int runs) {
    std::vector<double> ours_wall, ours_cpu, xwd_wall, xwd_cpu;
    std::size_t screens = 0, windows = 0;
    // The first of each warms up (the connection, the program's pages in the cache); not counted.
    for (int i = -1; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpu0 = own_cpu_seconds();
        auto snapshot = vexlo::snip::take_snapshot();
        const double cpu = own_cpu_seconds() - cpu0, wall = seconds_since(start);
        if (!snapshot) {
            fmt::print(stderr, "bench: the snapshot failed: {}\n", snapshot.error());
            return 1;
        }
        auto theirs = xwd_once();
        if (!theirs) {
            fmt::print(stderr, "bench: xwd -root -silent failed (is x11-apps installed?)\n");
            return 1;
        }
        if (i < 0)
            continue;
        screens = snapshot->screens.size(), windows = snapshot->windows.size();
        ours_wall.push_back(wall), ours_cpu.push_back(cpu);
        xwd_wall.push_back(theirs->wall), xwd_cpu.push_back(theirs->cpu);
    }
    const double ow = bench::median(ours_wall), oc = bench::median(ours_cpu);
    const double xw = bench::median(xwd_wall), xc = bench::median(xwd_cpu);
    fmt::print("snapshot: {} runs, {} screen(s), {} window(s) listed; medians\n", runs, screens, windows);
    fmt::print("  ours: {:.1f} ms wall, {:.1f} ms CPU\n", ow * 1e3, oc * 1e3);
    fmt::print("  xwd -root -silent: {:.1f} ms wall, {:.1f} ms CPU\n", xw * 1e3, xc * 1e3);
    fmt::print("  wall ratio: {:.2f}\n", ow / xw);
    fmt::print("  CPU ratio: {:.2f}\n", xc > 0 ? oc / xc : 0.0);
    fmt::print("ratio: {:.2f} (target at most 1)\n", std::max(ow / xw, xc > 0 ? oc / xc : 0.0));
    return 0;
}

// Watches the top-level windows for one named `title` to be mapped.
class MapWatch {
  public:
    // `title`: windows of that name made before, hidden, have their own map events watched too
    // (a window manager maps them in a frame of its own).
    MapWatch(Display* d, const std::string& title) : m_d(d) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        watch_named(DefaultRootWindow(d), title, 0);
        XSync(d, False);
    }
    // Waits at most `limit` for a window named `title` to be mapped (a window manager may put it
    // in a frame first); that window, or none.
    std::optional<Window> wait_mapped(const std::string& title, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            while (XPending(m_d)) {
                XEvent e;
                XNextEvent(m_d, &e);
                if (e.type == CreateNotify) {
                    // Its own map event, wherever a window manager puts it.
                    XSelectInput(m_d, e.xcreatewindow.window, StructureNotifyMask);
                    if (viewable_named(e.xcreatewindow.window, title))
                        return e.xcreatewindow.window;
                } else if (e.type == MapNotify) {
                    // The window itself, or a window manager's frame that holds it.
                    if (auto shown = find_viewable(DefaultRootWindow(m_d), title, 0))
                        return shown;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::nullopt;
    }
    // Waits at most `limit` for the screen to show the overlay's shading at (x, y), where it
    // showed `screen` (a coloured window, not black): what the user sees, read from the root
    // window that the compositor paints, not from the overlay's own pixels. Shaded is darker in
    // every channel, by at least a tenth overall, and not black (a window not yet painted).
    // The pixel the screen showed then is kept in `seen`.
    bool wait_shaded(int x, int y, unsigned long screen, std::chrono::milliseconds limit,
                     unsigned long& seen) {
        const auto until = Clock::now() + limit;
        const auto channel = [](unsigned long p, int shift) { return int((p >> shift) & 0xFF); };
        const int before = channel(screen, 16) + channel(screen, 8) + channel(screen, 0);
        while (Clock::now() < until) {
            if (XImage* image = XGetImage(m_d, DefaultRootWindow(m_d), x, y, 1, 1, AllPlanes, ZPixmap)) {
                const unsigned long rgb = XGetPixel(image, 0, 0) & 0xFFFFFFu;
                XDestroyImage(image);
                seen = rgb;
                const int now = channel(rgb, 16) + channel(rgb, 8) + channel(rgb, 0);
                bool darker = rgb != 0 && now * 10 <= before * 9;
                for (int shift : {16, 8, 0})
                    darker = darker && channel(rgb, shift) <= channel(screen, shift);
                if (darker)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    // Waits at most `limit` until no window named `title` is viewable.
    bool wait_gone(const std::string& title, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (!any_viewable(DefaultRootWindow(m_d), title, 0))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The window's rectangle on the root, or none.
    std::optional<std::array<int, 4>> box_of(Window w) {
        XWindowAttributes a;
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(m_d, w, &a) ||
            !XTranslateCoordinates(m_d, w, DefaultRootWindow(m_d), 0, 0, &x, &y, &child))
            return std::nullopt;
        return std::array{x, y, a.width, a.height};
    }

  private:
    // A title ending in "*" names every window whose name starts with the rest.
    static bool matches(const std::string& name, const std::string& title) {
        return title.ends_with('*') ? name.starts_with(title.substr(0, title.size() - 1)) : name == title;
    }
    void watch_named(Window w, const std::string& title, int depth) {
        if (matches(name_of(w), title))
            XSelectInput(m_d, w, StructureNotifyMask);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (depth > 2 || !XQueryTree(m_d, w, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            watch_named(children[i], title, depth + 1);
        if (children)
            XFree(children);
    }
    bool viewable_named(Window w, const std::string& title) {
        XWindowAttributes a;
        return XGetWindowAttributes(m_d, w, &a) && a.map_state == IsViewable && matches(name_of(w), title);
    }
    // Its _NET_WM_NAME, else its WM_NAME: Qt leaves WM_NAME empty on some windows.
    std::string name_of(Window w) {
        std::string name;
        XTextProperty p{};
        if (XGetTextProperty(m_d, w, &p, XInternAtom(m_d, "_NET_WM_NAME", False)) && p.value) {
            name.assign(reinterpret_cast<const char*>(p.value), p.nitems);
            XFree(p.value);
        }
        if (!name.empty())
            return name;
        char* old = nullptr;
        if (XFetchName(m_d, w, &old) && old) {
            name = old;
            XFree(old);
        }
        return name;
    }
    bool any_viewable(Window w, const std::string& title, int depth) {
        return find_viewable(w, title, depth).has_value();
    }
    std::optional<Window> find_viewable(Window w, const std::string& title, int depth) {
        if (viewable_named(w, title))
            return w;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (depth > 2 || !XQueryTree(m_d, w, &root, &parent, &children, &count))
            return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i)
            found = find_viewable(children[i], title, depth + 1);
        if (children)
            XFree(children);
        return found;
    }
    Display* m_d;
};

int ignore_errors(Display*, XErrorEvent*) {
    return 0; // windows come and go while they are looked at
}

// Presses a shortcut such as "ctrl+alt+s" with XTest.
bool press(Display* d, const std::string& combo) {
    std::vector<KeyCode> codes;
    std::size_t from = 0;
    while (from <= combo.size()) {
        std::size_t plus = combo.find('+', from);
        std::string name = combo.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        if (name == "ctrl")
            name = "Control_L";
        else if (name == "alt")
            name = "Alt_L";
        else if (name == "shift")
            name = "Shift_L";
        else if (name == "super")
            name = "Super_L";
        const KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol)
            return false;
        codes.push_back(XKeysymToKeycode(d, sym));
        if (plus == std::string::npos)
            break;
        from = plus + 1;
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XFlush(d);
    return true;
}

// Asks `window` to close, as its close button would.
void close_window(Display* d, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &close);
    XFlush(d);
}

// The display, with X errors of windows that went meanwhile ignored; none, said why, without one.
Display* open_display() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        fmt::print(stderr, "bench: no display\n");
    else
        XSetErrorHandler(ignore_errors);
    return d;
}

// Starts `argv` without waiting for it; its process id, or -1.
pid_t start_command(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// `command` empty: the program's snip shortcut `key`, its overlay `title`; else that command.
int overlay_bench(const std::string& key, int runs, const std::string& title = "Vexlo snip 1",
                  const std::vector<std::string>& command = {}) {
    Display* d = open_display();
    if (!d)
        return 1;
    std::vector<double> times;
    int missed = 0;
    // A point in one of the coloured windows, away from the toolbar at the top and the magnifier
    // beside the pointer (in the middle of the screen), and what the screen shows there.
    constexpr int probe_x = 300, probe_y = 300;
    unsigned long screen = 0, seen = 0;
    if (XImage* image = XGetImage(d, DefaultRootWindow(d), probe_x, probe_y, 1, 1, AllPlanes, ZPixmap)) {
        screen = XGetPixel(image, 0, 0);
        XDestroyImage(image);
    }
    // The first run warms up (the overlay page in the cache); not counted.
    for (int i = -1; i < runs; ++i) {
        MapWatch watch(d, title);
        const auto start = Clock::now();
        pid_t started = -1;
        if (!command.empty()) {
            started = start_command(command);
            if (started < 0) {
                fmt::print(stderr, "bench: can't start {}\n", command[0]);
                return 1;
            }
        } else if (!press(d, key)) {
            fmt::print(stderr, "bench: can't press {}\n", key);
            return 1;
        }
        // Another tool started as a command may take a while to come up on a loaded machine.
        const auto limit = std::chrono::milliseconds(command.empty() ? 5000 : 20000);
        // The screen is read from the press on: noticing the map first (a walk of the window
        // tree for each map event) would add this program's own round trips to the figure.
        // Only an overlay shades the screen; that one was mapped is checked after.
        const bool shaded = watch.wait_shaded(probe_x, probe_y, screen, limit, seen);
        const double ms = seconds_since(start) * 1e3;
        const bool shown = shaded && watch.wait_mapped(title, limit);
        XSelectInput(d, DefaultRootWindow(d), NoEventMask);
        if (!shown) {
            ++missed;
            fmt::print(stderr, "bench: no overlay showing its shading within {} s\n", limit.count() / 1000);
            if (started > 0) {
                kill(started, SIGTERM);
                waitpid(started, nullptr, 0);
            }
            if (missed > 2)
                return 1;
            continue;
        }
        if (i >= 0)
            times.push_back(ms);
        // Escape cancels once the page has loaded and has the keyboard; on a busy machine that
        // can take a while, so it is pressed again until the overlay goes.
        bool gone = false;
        for (int attempt = 0; attempt < 10 && !gone; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            press(d, "Escape");
            gone = watch.wait_gone(title, std::chrono::milliseconds(1500));
        }
        if (!gone) {
            fmt::print(stderr, "bench: the overlay didn't close on Escape\n");
            return 1;
        }
        if (started > 0)
            waitpid(started, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    XCloseDisplay(d);
    if (times.empty())
        return 1;
    const double median = bench::median(times);
    const std::string from = command.empty() ? "shortcut" : "command";
    fmt::print("{} to the screen showing the overlay's shading: {} runs, median {:.1f} ms (fastest {:.1f}, "
               "slowest {:.1f})\n",
               from, times.size(), median, *std::min_element(times.begin(), times.end()),
               *std::max_element(times.begin(), times.end()));
    fmt::print("at ({}, {}) the screen showed #{:06x}, then shaded #{:06x}\n", probe_x, probe_y,
               screen & 0xFFFFFFu, seen);
    if (command.empty())
        fmt::print("ratio: {:.2f} (median over the 150 ms target; at most 1)\n", median / 150.0);
    fmt::print("median ms: {:.1f}\n", median);
    return 0;
}

// Resident memory of the process `pid` and, apart, of all its descendants (WebKit's processes),
// in MB, as /proc has them now.
std::pair<double, double> tree_rss_mb(pid_t pid) {
    const auto rss_kb = [](pid_t p) -> long {
        std::FILE* f = std::fopen(fmt::format("/proc/{}/status", p).c_str(), "r");
        if (!f)
            return 0;
        long kb = 0;
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
                break;
        std::fclose(f);
        return kb;
    };
    const auto parent_of = [](pid_t p) -> pid_t {
        std::FILE* f = std::fopen(fmt::format("/proc/{}/stat", p).c_str(), "r");
        if (!f)
            return 0;
        char buffer[1024] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        const char* close = std::strrchr(buffer, ')'); // the name may hold spaces and brackets
        int parent = 0;
        if (!n || !close || std::sscanf(close + 1, " %*c %d", &parent) != 1)
            return 0;
        return parent;
    };
    std::vector<pid_t> tree{pid};
    std::vector<pid_t> all;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc))
            if (const int p = std::atoi(e->d_name); p > 0)
                all.push_back(p);
        closedir(proc);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t p : all)
            if (std::find(tree.begin(), tree.end(), p) == tree.end() &&
                std::find(tree.begin(), tree.end(), parent_of(p)) != tree.end()) {
                tree.push_back(p);
                grew = true;
            }
    }
    double others = 0;
    for (std::size_t i = 1; i < tree.size(); ++i)
        others += rss_kb(tree[i]) / 1024.0;
    return {rss_kb(pid) / 1024.0, others};
}

// Presses `key`, drags a 100 × 100 area of one colour on the overlay once it is shaded, and times
// from the button's release to the editor's window showing that snip in the middle of its stage
// (the screen read as the user sees it). The editor is closed after each run, as a user would.
// With `program` (its process id), the memory of its process tree is printed after each round.
int editor_bench(const std::string& key, int runs, pid_t program = 0) {
    Display* d = open_display();
    if (!d)
        return 1;
    constexpr int from = 250, to = 350, probe = 300;
    const auto pixel = [&](int x, int y) -> unsigned long {
        XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFFu;
        XDestroyImage(image);
        return p;
    };
    const unsigned long colour = pixel(probe, probe);
    const auto near = [](unsigned long a, unsigned long b) {
        for (int shift : {16, 8, 0})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12)
                return false;
        return true;
    };
    std::vector<double> times;
    for (int i = -1; i < runs; ++i) {
        MapWatch overlay(d, "Vexlo snip 1");
        press(d, key);
        unsigned long seen = 0;
        if (!overlay.wait_mapped("Vexlo snip 1", std::chrono::seconds(5)) ||
            !overlay.wait_shaded(probe, probe, colour, std::chrono::seconds(5), seen)) {
            fmt::print(stderr, "bench: no overlay\n");
            return 1;
        }
        XSelectInput(d, DefaultRootWindow(d), NoEventMask);
        MapWatch editor(d, "Edit snip*");
        XTestFakeMotionEvent(d, -1, from, from, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeMotionEvent(d, -1, probe, probe, CurrentTime);
        XTestFakeMotionEvent(d, -1, to, to, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        const auto start = Clock::now();
        const auto window = editor.wait_mapped("Edit snip*", std::chrono::seconds(20));
        std::optional<double> ms;
        while (window && !ms && seconds_since(start) < 20) {
            if (auto box = editor.box_of(*window)) {
                const auto [x, y, w, h] = *box;
                if (near(pixel(x + w / 2, y + (97 + h - 64) / 2), colour))
                    ms = seconds_since(start) * 1e3;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        XSelectInput(d, DefaultRootWindow(d), NoEventMask);
        if (!ms) {
            fmt::print(stderr, "bench: the editor never showed the snip\n");
            return 1;
        }
        if (i >= 0)
            times.push_back(*ms);
        // Closed as its close button would, then the program makes its next editor.
        close_window(d, *window);
        if (!editor.wait_gone("Edit snip*", std::chrono::seconds(10))) {
            fmt::print(stderr, "bench: the editor didn't close\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (program > 0) {
            const auto [main, others] = tree_rss_mb(program);
            fmt::print("round {}: main process {:.0f} MB, its other processes {:.0f} MB, tree {:.0f} MB\n",
                       i + 2, main, others, main + others);
            std::fflush(stdout);
        }
    }
    XCloseDisplay(d);
    if (program > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const auto [main, others] = tree_rss_mb(program);
        fmt::print("20 s after the last round: main process {:.0f} MB, its other processes {:.0f} MB, tree "
                   "{:.0f} MB\n",
                   main, others, main + others);
        return 0;
    }
    if (times.empty())
        return 1;
    const double median = bench::median(times);
    fmt::print(
        "release of the drag to the editor showing the snip: {} runs, median {:.1f} ms (fastest {:.1f}, "
        "slowest {:.1f})\n",
        times.size(), median, *std::min_element(times.begin(), times.end()),
        *std::max_element(times.begin(), times.end()));
    fmt::print("ratio: {:.2f} (median over the 300 ms target; at most 1)\n", median / 300.0);
    return 0;
}

// Presses `key` and drags an area 5 ms later, as a hand does that drags as it hits the key: a
// run counts when that drag makes the snip (the overlay closes and the editor opens), and is timed
// from the key to the overlay closing with it; a drag that was lost leaves the overlay open (and
// is counted so only after a minute, which no kept drag takes).
int drag_bench(const std::string& key, int runs) {
    Display* d = open_display();
    if (!d)
        return 1;
    std::vector<double> times;
    int kept = 0;
    for (int i = 0; i < runs; ++i) {
        MapWatch overlay(d, "Vexlo snip 1");
        const auto start = Clock::now();
        if (!press(d, key))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        XTestFakeMotionEvent(d, -1, 200, 200, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeMotionEvent(d, -1, 350, 300, CurrentTime);
        XTestFakeMotionEvent(d, -1, 500, 400, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        if (!overlay.wait_mapped("Vexlo snip 1", std::chrono::seconds(10))) {
            fmt::print(stderr, "bench: no overlay\n");
            return 1;
        }
        // A kept drag closes the overlay, however long a busy machine takes to make the snip; a lost
        // one leaves it open, and only that runs into the limit.
        const bool picked = overlay.wait_gone("Vexlo snip 1", std::chrono::seconds(60));
        XSelectInput(d, DefaultRootWindow(d), NoEventMask);
        if (picked) {
            ++kept;
            times.push_back(seconds_since(start) * 1e3);
            MapWatch editor(d, "Edit snip*");
            if (auto window = editor.wait_mapped("Edit snip*", std::chrono::seconds(20))) {
                close_window(d, *window);
                editor.wait_gone("Edit snip*", std::chrono::seconds(10));
            }
        } else {
            for (int attempt = 0;
                 attempt < 10 && !overlay.wait_gone("Vexlo snip 1", std::chrono::milliseconds(1500));
                 ++attempt)
                press(d, "Escape");
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    XCloseDisplay(d);
    fmt::print("the shortcut and a drag 5 ms after it: the drag made the snip in {} of {} runs\n", kept,
               runs);
    if (!times.empty())
        fmt::print(
            "from the key to the overlay closing with the snip: median {:.1f} ms (fastest {:.1f}, slowest "
            "{:.1f})\n",
            bench::median(times), *std::min_element(times.begin(), times.end()),
            *std::max_element(times.begin(), times.end()));
    fmt::print("ratio: {:.2f} (runs whose drag was lost; 0)\n", double(runs - kept) / runs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "snapshot" && argc == 3)
        return snapshot_bench(std::max(1, std::atoi(argv[2])));
    if (what == "overlay" && argc == 4)
        return overlay_bench(argv[2], std::max(1, std::atoi(argv[3])));
    if (what == "editor" && argc == 4)
        return editor_bench(argv[2], std::max(1, std::atoi(argv[3])));
    if (what == "rounds" && argc == 5)
        return editor_bench(argv[2], std::max(1, std::atoi(argv[3])) - 1, std::atoi(argv[4]));
    if (what == "drag" && argc == 4)
        return drag_bench(argv[2], std::max(1, std::atoi(argv[3])));
    if (what == "command" && argc >= 5)
        return overlay_bench("", std::max(1, std::atoi(argv[3])), argv[2], {argv + 4, argv + argc});
    fmt::print(
        stderr,
        "usage: vexlo_bench_snip snapshot <runs> | overlay <key> <runs> | editor <key> <runs> | rounds <key> "
        "<rounds> <program's process id> | drag <key> <runs> | command <title> <runs> <program> "
        "[arguments...]\n");
    return 2;
}
