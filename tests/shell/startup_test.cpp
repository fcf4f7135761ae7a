// The real program under the test display: one instance, its log, a second launch, when its bar maps.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/tray_bus.hpp"
#include "base/identity.hpp"

// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The program's data, runtime files, settings and recordings all in `dir`, then `more`.
Env folders_in(const fs::path& dir, Env more = {}) {
    Env env{{"LOCALAPPDATA", dir.string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"VEXLO_OUTPUT_DIR", (dir / "out").string()}};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Starts vexlo with `env` added to (or, for an empty value, removed from) the environment, its
// output and error streams into `output` when given.
pid_t launch(const std::vector<std::pair<std::string, std::string>>& env,
             const std::vector<std::string>& args = {}, const fs::path& output = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!output.empty()) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        for (auto& [k, v] : env) {
            if (v.empty())
                ::unsetenv(k.c_str());
            else
                ::setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(VEXLO_EXE)};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VEXLO_EXE, argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for `text` in `file`; `missing`, when given, gets the last instant it was not there yet.
bool wait_for_text(const fs::path& file, const std::string& text, std::chrono::milliseconds limit,
                   std::chrono::steady_clock::time_point* missing = nullptr) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto looked = std::chrono::steady_clock::now();
        if (read(file).find(text) != std::string::npos)
            return true;
        if (missing)
            *missing = looked;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The exit status, or -1 when the process is still running after `limit`.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The length ffprobe reads from the one take in `dir`/out; 0 when there is none or it can't be read.
double take_seconds(const fs::path& dir) {
    fs::path take;
    for (auto& entry : fs::directory_iterator(dir / "out"))
        take = entry.path();
    auto probe = dir / "probe.txt";
    if (std::system(fmt::format("ffprobe -v error -show_entries format=duration -of csv=p=0 '{}' > '{}'",
                                take.string(), probe.string())
                        .c_str()) != 0)
        return 0;
    return std::stod("0" + read(probe));
}

// A take saved whole: as long as the time it surely ran (`least`: from its "began" seen in the log
// to the end asked for) and no longer than it can have run (`most`: from before "began" was
// there to the program's exit), whatever a busy machine did to the moments in between.
void expect_whole_take(const fs::path& dir, const fs::path& log, std::chrono::duration<double> least,
                       std::chrono::duration<double> most) {
    const double seconds = take_seconds(dir);
    EXPECT_GE(seconds, least.count() - 0.2) << read(log);
    EXPECT_LE(seconds, most.count() + 0.2) << read(log);
}

// Watches the display for a top-level window named `title` being mapped (inside a window
// manager's frame or not).
class MapWatch {
  public:
    MapWatch() : m_d(XOpenDisplay(nullptr)) {
        if (m_d) {
            XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows come and go
            XSelectInput(m_d, DefaultRootWindow(m_d), SubstructureNotifyMask);
            XSync(m_d, False);
        }
    }
    ~MapWatch() {
        if (m_d)
            XCloseDisplay(m_d);
    }
    bool open() const { return m_d != nullptr; }
    // Calls `on_map` the moment the window is seen mapped, and answers whether it was within `limit`.
    bool wait_mapped(const std::string& title, std::chrono::milliseconds limit,
                     const std::function<void()>& on_map) {
        return wait_mapped_if([&](const std::string& name) { return name == title; }, limit, on_map);
    }
    // The same for a window whose name starts with `prefix`.
    bool wait_mapped_starting(const std::string& prefix, std::chrono::milliseconds limit) {
        return wait_mapped_if([&](const std::string& name) { return name.starts_with(prefix); }, limit,
                              [] {});
    }
    // Whether the window waited for last is unmapped or destroyed within `limit`.
    bool wait_gone(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(m_d)) {
                XEvent e;
                XNextEvent(m_d, &e);
                if ((e.type == UnmapNotify && e.xunmap.window == m_mapped) ||
                    (e.type == DestroyNotify && e.xdestroywindow.window == m_mapped))
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // The windows made on the screen before the one waited for mapped, in the server's order.
    const std::vector<Window>& created() const { return m_created; }
    Window mapped() const { return m_mapped; }
    std::string name_of(Window w) const {
        char* name = nullptr;
        std::string out;
        if (XFetchName(m_d, w, &name) && name)
            out = name;
        if (name)
            XFree(name);
        return out;
    }
    // Whether a top-level window named `title` exists, mapped or not, within `limit`.
    bool wait_exists(const std::string& title, std::chrono::milliseconds limit) const {
        for (const auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_d, DefaultRootWindow(m_d), &root, &parent, &children, &count))
                continue;
            bool found = false;
            for (unsigned int i = 0; i < count && !found; ++i)
                found = name_of(children[i]) == title;
            if (children)
                XFree(children);
            if (found)
                return true;
        }
        return false;
    }
    // The number of values in the window's CARDINAL property `property` (none: 0).
    unsigned long cardinals(Window w, const char* property) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_d, w, XInternAtom(m_d, property, False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data);
        if (data)
            XFree(data);
        return type == XA_CARDINAL ? count : 0;
    }

  private:
    bool wait_mapped_if(const std::function<bool(const std::string&)>& named, std::chrono::milliseconds limit,
                        const std::function<void()>& on_map) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(m_d)) {
                XEvent e;
                XNextEvent(m_d, &e);
                if (e.type == CreateNotify) {
                    XSelectInput(m_d, e.xcreatewindow.window, StructureNotifyMask); // its own map
                    m_created.push_back(e.xcreatewindow.window);
                } else if (e.type == MapNotify && named(name_of(e.xmap.window))) {
                    m_mapped = e.xmap.window;
                    on_map();
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    Display* m_d;
    std::vector<Window> m_created;
    Window m_mapped = 0;
};

// Whether an XEmbed tray owns the screen's system-tray selection within `limit`.
bool tray_owned(std::chrono::milliseconds limit) {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const Atom selection =
        XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
    bool owned = false;
    for (auto end = std::chrono::steady_clock::now() + limit;
         !(owned = XGetSelectionOwner(d, selection) != 0) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    XCloseDisplay(d);
    return owned;
}

// Whether the bottom 120 rows of the screen, where the bar sits, show the saved recording's green
// check (#34C759).
bool saved_check_shown() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
    const fs::path shot = fs::temp_directory_path() / ("vexlo-strip-" + std::to_string(::getpid()) + ".rgb");
    if (std::system(fmt::format("import -window root -crop {}x120+0+{} -depth 8 'rgb:{}' 2>/dev/null", width,
                                height - 120, shot.string())
                        .c_str()) != 0)
        return false;
    const std::string rgb = read(shot);
    fs::remove(shot);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                  b = static_cast<unsigned char>(rgb[i + 2]);
        if (std::abs(r - 0x34) < 16 && std::abs(g - 0xC7) < 16 && std::abs(b - 0x59) < 16)
            return true;
    }
    return false;
}

// Writes `json` as the settings the program reads from `dir` (folders_in).
void write_settings(const fs::path& dir, const std::string& json) {
    const fs::path folder = dir / "config" / std::string(vexlo::kIdentifier);
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << json;
}

// Starts trayer, an XEmbed system tray, and answers its process once it owns the tray.
pid_t start_trayer() {
    pid_t tray = ::fork();
    if (tray == 0) {
        ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                 "120", "--height", "32", nullptr);
        ::_exit(127);
    }
    EXPECT_TRUE(tray_owned(60s)) << "trayer runs (scripts/setup installs it)";
    return tray;
}

struct Dir {
    fs::path path = fs::temp_directory_path() /
                    ("vexlo-start-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    Dir() { fs::create_directories(path / "run"), fs::permissions(path / "run", fs::perms::owner_all); }
    ~Dir() { fs::remove_all(path); }
};

// Whatever a test started that is left running when it stops early goes with it.
struct Reaper {
    std::vector<pid_t> pids;
    ~Reaper() {
        for (pid_t p : pids)
            if (::kill(p, SIGKILL) == 0)
                ::waitpid(p, nullptr, 0);
    }
};

// Each file that appears in a folder under its own name (not as a ".part"), looked at the moment
// it appears, as a file manager or a sync tool would: the names first seen empty are kept.
class FolderWatch {
  public:
    explicit FolderWatch(const fs::path& folder)
        : m_fd(watching(folder)), m_reader([this, folder](std::stop_token stop) {
              alignas(inotify_event) char buffer[8192];
              while (!stop.stop_requested()) {
                  pollfd p{m_fd, POLLIN, 0};
                  if (::poll(&p, 1, 100) <= 0)
                      continue;
                  const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                  for (ssize_t at = 0; at < n;) {
                      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                      const fs::path file = folder / (event->len ? event->name : "");
                      std::error_code ec;
                      if (event->len && file.extension() != ".part" && fs::file_size(file, ec) == 0 && !ec) {
                          std::scoped_lock lock(m_lock);
                          m_empty.push_back(file.filename().string());
                      }
                  }
              }
          }) {}
    ~FolderWatch() {
        m_reader.request_stop();
        m_reader.join();
        ::close(m_fd);
    }
    std::vector<std::string> seen_empty() {
        std::scoped_lock lock(m_lock);
        return m_empty;
    }

  private:
    static int watching(const fs::path& folder) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        return fd;
    }
    int m_fd;
    std::mutex m_lock;
    std::vector<std::string> m_empty;
    std::jthread m_reader;
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool whole_picture(const fs::path& file) {
    return std::system(
               fmt::format("identify -regard-warnings '{}' >/dev/null 2>&1", file.string()).c_str()) == 0;
}

} // namespace

// Quit (a logout's SIGTERM) while a snip is being saved: the quit waits for the save, and the
// picture appears at its name whole, never as an empty file, to a folder watcher either. The
// test holds the save with its name reserved until the quit has begun.
TEST(Startup, AQuitDuringASnipSaveWaitsForItsWholePicture) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    const fs::path snips = dir.path / "out" / "Snips";
    fs::create_directories(snips);
    const fs::path hold = dir.path / "hold";
    std::ofstream(hold) << "held";
    auto log = dir.path / "Vexlo" / "log.txt";
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    FolderWatch folder(snips);
    pid_t pid = launch(folders_in(dir.path, {{"VEXLO_TEST_HOLD_SNIP_SAVE", hold.string()}}));
    Reaper reaper{{pid}};
    ASSERT_TRUE(wait_for_text(log, "window: bar drawn\n", 60s)) << read(log);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+s"), 0);
    ASSERT_TRUE(watch.wait_mapped_starting("Vexlo snip", 60s)) << read(log);
    ASSERT_EQ(
        std::system("xdotool mousemove 100 100 mousedown 1 mousemove 200 180 mousemove 300 260 mouseup 1"),
        0);
    ASSERT_TRUE(wait_for_text(log, "snip: save held\n", 60s)) << read(log);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(wait_for_text(log, "ending: SIGTERM received", 60s)) << read(log);
    fs::remove(hold);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
    reaper.pids.clear();

    const auto names = names_in(snips);
    ASSERT_EQ(names.size(), 1u) << fmt::format("{}", fmt::join(names, ", "));
    EXPECT_TRUE(names[0].starts_with("Snip ") && names[0].ends_with(".png")) << names[0];
    EXPECT_TRUE(whole_picture(snips / names[0])) << names[0];
    EXPECT_EQ(folder.seen_empty(), std::vector<std::string>());
}

// What a snip save cut short by a crash left (its ".part") is finished when it holds a whole
// picture and removed when it doesn't; no other file of the folder is touched.
TEST(Startup, ASnipSaveCutShortIsFinishedOrRemovedAtTheNextStart) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    const fs::path snips = dir.path / "out" / "Snips";
    fs::create_directories(snips);
    const auto picture = [&](const std::string& name, const std::string& kind) {
        ASSERT_EQ(std::system(fmt::format("convert -size 160x120 plasma:fractal {}:'{}' 2>/dev/null", kind,
                                          (snips / name).string())
                                  .c_str()),
                  0);
    };
    picture("Snip 2026-01-02 03-04-05.part", "png");
    picture("Snip 2026-01-02 03-04-06 (2).part", "jpg");
    picture("Snip 2026-01-02 03-04-07.part", "png");
    fs::resize_file(snips / "Snip 2026-01-02 03-04-07.part",
                    fs::file_size(snips / "Snip 2026-01-02 03-04-07.part") / 2);
    std::ofstream(snips / "Snip 2026-01-02 03-04-08.part").flush(); // empty: only its name was kept
    picture("Snip 2026-01-02 03-04-09.part", "png");
    std::ofstream(snips / "Snip 2026-01-02 03-04-09.png") << "the user's";
    // Not ours: other names, and a link at one of ours.
    std::ofstream(snips / "holiday.part") << "x";
    std::ofstream(snips / "Snip holiday.part") << "x";
    picture("elsewhere.png", "png");
    fs::create_symlink(snips / "elsewhere.png", snips / "Snip 2026-01-02 03-04-10.part");

    auto log = dir.path / "Vexlo" / "log.txt";
    pid_t pid = launch(folders_in(dir.path));
    Reaper reaper{{pid}};
    ASSERT_TRUE(wait_for_text(log, "ready\n", 60s)) << read(log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
    reaper.pids.clear();

    EXPECT_EQ(names_in(snips), (std::vector<std::string>{
                                   "Snip 2026-01-02 03-04-05.png",
                                   "Snip 2026-01-02 03-04-06 (2).jpg",
                                   "Snip 2026-01-02 03-04-09 (2).png",
                                   "Snip 2026-01-02 03-04-09.png",
                                   "Snip 2026-01-02 03-04-10.part",
                                   "Snip holiday.part",
                                   "elsewhere.png",
                                   "holiday.part",
                               }))
        << read(log);
    for (const char* name : {"Snip 2026-01-02 03-04-05.png", "Snip 2026-01-02 03-04-06 (2).jpg",
                             "Snip 2026-01-02 03-04-09 (2).png"})
        EXPECT_TRUE(whole_picture(snips / name)) << name;
    EXPECT_EQ(read(snips / "Snip 2026-01-02 03-04-09.png"), "the user's");
}

// The command line is answered before anything starts: no log, no window, no instance. What
// the program can't do it says where it was started, with a status that says so.
TEST(Startup, TheCommandLineIsAnsweredBeforeAnythingStarts) {
    struct Case {
        const char* name;
        const char* args;  // with the shell's redirections
        const char* env;   // put before the program
        int status;        // 128: any failure but the timeout's
        const char* out;   // the start of what it printed, or ""
        const char* error; // what standard error says, or ""
        bool log;          // a log.txt is written
    };
    const std::string version = fmt::format("Vexlo {}\n", vexlo::kVersion);
    const Case cases[] = {
        {"help", "--help", "", 0, "Usage: vexlo [--tray]\n", "", false},
        {"short help", "-h", "", 0, "Usage: vexlo [--tray]\n", "", false},
        {"version", "--version", "", 0, version.c_str(), "", false},
        {"version beside --tray", "--tray --version", "", 0, version.c_str(), "", false},
        {"unknown option", "--bogus", "", 2, "",
         "vexlo: unknown option \"--bogus\".\nUsage: vexlo [--tray]\n", false},
        {"unknown after a known one", "--tray -x", "", 2, "", "unknown option \"-x\"", false},
        {"a word", "video.mp4", "", 2, "", "unknown option \"video.mp4\"", false},
        {"help to a full disk", "--help > /dev/full", "", 128, "",
         "vexlo: couldn't write the answer: No space", false},
        {"version to a full disk", "--version > /dev/full", "", 128, "", "couldn't write the answer", false},
        {"no display", "", "env -u DISPLAY", 128, "", "There is no display to show Vexlo on", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        const auto out = dir.path / "out.txt", err = dir.path / "err.txt";
        const int status = std::system(
            fmt::format("LOCALAPPDATA='{}' XDG_RUNTIME_DIR='{}' XDG_CONFIG_HOME='{}' {} timeout 60 '{}' "
                        "> '{}' 2> '{}' {}",
                        dir.path.string(), (dir.path / "run").string(), (dir.path / "config").string(), c.env,
                        VEXLO_EXE, out.string(), err.string(), c.args)
                .c_str());
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const int code = WEXITSTATUS(status);
        const auto text = read(out), error = read(err), log = read(dir.path / "Vexlo" / "log.txt");
        if (c.status == 128) {
            EXPECT_TRUE(code != 0 && code != 124) << code << " " << error;
        } else {
            EXPECT_EQ(code, c.status) << error;
        }
        EXPECT_TRUE(text.starts_with(c.out)) << text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(fs::exists(dir.path / "Vexlo" / "log.txt"), c.log);
        if (c.log) {
            EXPECT_NE(log.find(c.error), std::string::npos) << "the log says it too: " << log;
        }
    }
    // Help names every option and how to show the bar started in the tray.
    Dir dir;
    const auto out = dir.path / "out.txt";
    ASSERT_EQ(std::system(fmt::format("'{}' --help > '{}'", VEXLO_EXE, out.string()).c_str()), 0);
    const auto help = read(out);
    for (const char* word : {"--tray", "--help", "--version", "Ctrl+Alt+H"})
        EXPECT_NE(help.find(word), std::string::npos) << word << "\n" << help;
}

TEST(Startup, SecondLaunchHandsOverAndExits) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    Dir dir;
    std::vector<std::pair<std::string, std::string>> env{{"LOCALAPPDATA", dir.path.string()},
                                                         {"XDG_RUNTIME_DIR", (dir.path / "run").string()}};
    auto log = dir.path / "Vexlo" / "log.txt";
    pid_t first = launch(env);
    ASSERT_TRUE(wait_for_text(log, "ready\n", 60s)) << read(log);

    // How quickly it hands over is bench/startup's to measure; here it does, and ends.
    pid_t second = launch(env, {"--tray"});
    EXPECT_EQ(wait_exit(second, 60s), 0);
    EXPECT_TRUE(wait_for_text(log, "opened again: showing the bar\n", 60s)) << read(log);

    auto text = read(log);
    EXPECT_EQ(count(text, fmt::format("---- Vexlo {} started ", vexlo::kVersion)), 2u) << text;
    EXPECT_EQ(wait_exit(first, 0ms), -1) << "the first instance must keep running";
    ::kill(first, SIGTERM);
    wait_exit(first, 60s);
}

TEST(Startup, RunsWithoutALogWhenThereIsNoDataFolder) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    // With no log to write to, its lines go to its error stream.
    const auto said = dir.path / "said.txt";
    pid_t pid = launch({{"LOCALAPPDATA", ""},
                        {"XDG_DATA_HOME", ""},
                        {"HOME", ""},
                        {"XDG_RUNTIME_DIR", (dir.path / "run").string()}},
                       {}, said);
    Reaper reaper{{pid}};
    EXPECT_TRUE(wait_for_text(said, "ready\n", 60s)) << read(said);
    EXPECT_EQ(wait_exit(pid, 0ms), -1) << "the program should keep running";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(said);
    reaper.pids.clear();
    for (auto& entry : fs::recursive_directory_iterator(dir.path))
        EXPECT_NE(entry.path().filename(), "log.txt");
}

// With no StatusNotifierItem host the tray icon goes into an XEmbed tray (trayer here); that
// start writes no GTK warning to the log.
TEST(Startup, TheTrayIconInAnXEmbedTrayLogsNoCritical) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    pid_t tray = ::fork();
    if (tray == 0) {
        ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                 "120", "--height", "32", nullptr);
        ::_exit(127);
    }
    Reaper reaper{{tray}};
    ASSERT_TRUE(tray_owned(60s)) << "trayer runs (scripts/setup --tests installs it)";
    auto log = dir.path / "Vexlo" / "log.txt";
    pid_t pid = launch(
        {{"LOCALAPPDATA", dir.path.string()}, {"XDG_RUNTIME_DIR", (dir.path / "run").string()}}, {"--tray"});
    reaper.pids.push_back(pid);
    EXPECT_TRUE(wait_for_text(log, "ready\n", 60s)) << read(log);
    // The icon is embedded after the main loop has started.
    EXPECT_TRUE(wait_for_text(log, "tray: the icon is in the system tray\n", 60s)) << read(log);
    ::kill(pid, SIGTERM);
    wait_exit(pid, 60s);
    ::kill(tray, SIGTERM);
    wait_exit(tray, 60s);
    reaper.pids.clear();
    EXPECT_EQ(read(log).find("CRITICAL"), std::string::npos) << read(log);
}

// A logout sends SIGTERM (a terminal SIGINT or SIGHUP): the take in progress is saved whole, as
// Quit saves it, and the program exits 0.
TEST(Startup, AnEndSignalKeepsTheTakeWhole) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    for (auto [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        Dir dir;
        fs::create_directories(dir.path / "config");
        fs::create_directories(dir.path / "out");
        auto log = dir.path / "Vexlo" / "log.txt";
        pid_t pid = launch(folders_in(dir.path));
        ASSERT_TRUE(wait_for_text(log, "ready\n", 60s)) << read(log);
        auto not_yet = std::chrono::steady_clock::now(); // the take can't begin before its key
        ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);

        // The take begins when the bar's countdown ends.
        ASSERT_TRUE(wait_for_text(log, "recording: began\n", 60s, &not_yet)) << read(log);
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(4s);
        const auto ending = std::chrono::steady_clock::now();
        ::kill(pid, signal);
        EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);

        expect_whole_take(dir.path, log, ending - began, std::chrono::steady_clock::now() - not_yet);
        EXPECT_NE(read(log).find(fmt::format("ending: {} received", name)), std::string::npos) << read(log);
    }
}

// The X server going away mid-take: the take is saved up to that moment, the log says why, and
// the program exits 0 instead of dying with the connection. The test kills a display of its own.
TEST(Startup, LosingTheDisplayKeepsTheTakeWhole) {
    Dir dir;
    fs::create_directories(dir.path / "config");
    fs::create_directories(dir.path / "out");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::close(fds[0]);
        auto fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "+extension",
                 "Composite", "+extension", "RANDR", "-nolisten", "tcp", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    Reaper reaper{{xvfb}};
    // Xvfb writes the number and its newline apart: read up to the newline, or it dies writing.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb started";
    const std::string display = ":" + number;

    auto log = dir.path / "Vexlo" / "log.txt";
    pid_t pid = launch(folders_in(dir.path, {{"DISPLAY", display}}));
    reaper.pids.push_back(pid);
    ASSERT_TRUE(wait_for_text(log, "ready\n", 60s)) << read(log);
    auto not_yet = std::chrono::steady_clock::now(); // the take can't begin before its key
    ASSERT_EQ(std::system(fmt::format("DISPLAY={} xdotool key ctrl+alt+r", display).c_str()), 0);
    ASSERT_TRUE(wait_for_text(log, "recording: began\n", 60s, &not_yet)) << read(log);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    const auto ending = std::chrono::steady_clock::now();
    ::kill(xvfb, SIGKILL);
    ::waitpid(xvfb, nullptr, 0);
    reaper.pids = {pid};
    int status = wait_exit(pid, 60s);
    const auto exited = std::chrono::steady_clock::now();
    EXPECT_EQ(status, 0) << read(log);
    if (status != -1)
        reaper.pids.clear();

    expect_whole_take(dir.path, log, ending - began, exited - not_yet);
    EXPECT_NE(read(log).find("ending: the display went away\n"), std::string::npos) << read(log);
    EXPECT_NE(read(log).find("recording saved: "), std::string::npos) << read(log);
}

// The sound server dying mid-take: the take goes on without sound, and the length the program
// keeps for it is where its picture really ends in the file, not where the sound stopped. The
// test's own sound server (a speaker and a microphone) is the one that dies.
TEST(Startup, LosingTheSoundServerKeepsTheLengthOfThePicture) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    fs::create_directories(dir.path / "config");
    fs::create_directories(dir.path / "out");
    fs::create_directories(dir.path / "pulse");
    const std::string socket = (dir.path / "pulse" / "native").string();
    pid_t pulse = ::fork();
    if (pulse == 0) {
        // A bare environment: the test desktop's session bus already has a sound server on it.
        ::clearenv();
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("XDG_RUNTIME_DIR", (dir.path / "pulse").c_str(), 1);
        ::setenv("HOME", (dir.path / "pulse").c_str(), 1);
        const std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                 "--use-pid-file=no", "-L", native.c_str(), "-L", "module-null-sink sink_name=speakers", "-L",
                 "module-sine-source source_name=testmic", nullptr);
        ::_exit(127);
    }
    Reaper reaper{{pulse}};
    const std::string server = "unix:" + socket;
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !up && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms))
        up = std::system(fmt::format("PULSE_SERVER='{}' pactl info >/dev/null 2>&1", server).c_str()) == 0;
    ASSERT_TRUE(up) << "the test's sound server started: " << read(dir.path / "pulse" / "log");

    auto log = dir.path / "Vexlo" / "log.txt";
    pid_t pid = launch(folders_in(dir.path, {{"PULSE_SERVER", server}}));
    reaper.pids.push_back(pid);
    ASSERT_TRUE(wait_for_text(log, "ready\n", 60s)) << read(log);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);
    ASSERT_TRUE(wait_for_text(log, "recording: began\n", 60s)) << read(log);
    std::this_thread::sleep_for(2s);
    ::kill(pulse, SIGKILL);
    ::waitpid(pulse, nullptr, 0);
    ASSERT_TRUE(wait_for_text(log, "recording: The sound stopped", 60s)) << read(log);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);
    ASSERT_TRUE(wait_for_text(log, "recording saved: ", 60s)) << read(log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
    reaper.pids.clear();

    // The log keeps the whole seconds of the length the program keeps.
    const std::string text = read(log);
    const double saved = std::stod(text.substr(text.find("recording saved: ") + 17));
    fs::path take;
    for (auto& entry : fs::directory_iterator(dir.path / "out"))
        take = entry.path();
    auto probe = dir.path / "probe.txt";
    ASSERT_EQ(
        std::system(fmt::format("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of "
                                "csv=p=0 '{}' > '{}'",
                                take.string(), probe.string())
                        .c_str()),
        0);
    const double picture = std::stod("0" + read(probe));
    EXPECT_GT(picture, 4.5) << "the take went on after the sound stopped";
    // Whole seconds cut toward zero: the picture's length less under a second.
    EXPECT_LE(saved, picture + 1e-3) << text;
    EXPECT_GT(saved, picture - 1 - 1e-3) << text;
}

// The bar's window is mapped only once its page has drawn the pill, never as an empty window
// whose page is still loading: at start-up, and started in the tray (a panel showing it), at the
// first countdown, whose bar was made hidden at start-up.
TEST(Startup, TheBarIsMappedOnlyOnceItsPageHasDrawn) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "started in the tray" : "started with the bar");
        std::optional<tray_bus::Watcher> panel;
        if (tray)
            panel.emplace();
        Dir dir;
        auto log = dir.path / "Vexlo" / "log.txt";
        MapWatch watch;
        ASSERT_TRUE(watch.open());
        pid_t pid = launch(folders_in(dir.path),
                           tray ? std::vector<std::string>{"--tray"} : std::vector<std::string>{});
        if (tray) {
            ASSERT_TRUE(wait_for_text(log, "window: bar drawn\n", 60s))
                << "made hidden, drawn: " << read(log);
            ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);
        }
        std::string at_map;
        EXPECT_TRUE(watch.wait_mapped("Vexlo", 60s, [&] { at_map = read(log); })) << read(log);
        EXPECT_NE(at_map.find("window: bar drawn\n"), std::string::npos) << "mapped before drawn:\n"
                                                                         << at_map;
        if (tray) {
            EXPECT_NE(at_map.find("recording: /"), std::string::npos) << "shown before the key:\n" << at_map;
            EXPECT_TRUE(wait_for_text(log, "recording: began\n", 60s)) << read(log);
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
    }
}

// The pages made ahead of their use (the snip overlays, the editor) share the bar's web process:
// they are made once the bar has drawn, not beside it. The bar carries the program's picture,
// which is drawn after its page has begun to load.
TEST(Startup, ThePagesMadeAheadWaitForTheBar) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    auto log = dir.path / "Vexlo" / "log.txt";
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    pid_t pid = launch(folders_in(dir.path));
    Reaper reaper{{pid}};
    ASSERT_TRUE(watch.wait_mapped("Vexlo", 60s, [] {})) << read(log);
    // Made ahead all the same (the editor after the overlays), and named by now.
    ASSERT_TRUE(watch.wait_exists("Edit snip", 60s)) << read(log);
    for (Window w : watch.created()) {
        const std::string name = watch.name_of(w);
        EXPECT_TRUE(name != "Edit snip" && !name.starts_with("Vexlo snip"))
            << name << " was made before the bar showed";
    }
    // A 32 × 32 picture: its two sizes and 1,024 pixels.
    EXPECT_EQ(watch.cardinals(watch.mapped(), "_NET_WM_ICON"), 2u + 32 * 32);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
}

// Started in the tray where nothing shows a tray icon (no status-notifier host, no XEmbed
// tray), the bar shows: hidden, nothing would say how to reach the program.
TEST(Startup, StartedInTheTrayWithNoTrayTheBarShows) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    auto log = dir.path / "Vexlo" / "log.txt";
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    pid_t pid = launch(folders_in(dir.path), {"--tray"});
    Reaper reaper{{pid}};
    EXPECT_TRUE(watch.wait_mapped("Vexlo", 60s, [] {})) << read(log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
}

// The libraries for recording, text recognition and updates, and the many each brings, are
// loaded at their first use, not before the bar (cmake/lazy_libraries.cmake): the system's
// loader, asked what it loads at the start, names none of them.
TEST(Startup, TheRecordingTextAndUpdateLibrariesAreNotLoadedAtTheStart) {
#if !VEXLO_LAZY_LIBRARIES
    GTEST_SKIP() << "built to load them at the start (VEXLO_LAZY_LIBRARIES)";
#endif
    Dir dir;
    const auto list = dir.path / "loaded.txt";
    ASSERT_EQ(
        std::system(fmt::format("LD_TRACE_LOADED_OBJECTS=1 '{}' > '{}'", VEXLO_EXE, list.string()).c_str()),
        0);
    const std::string loaded = read(list);
    ASSERT_NE(loaded.find("libgtk-3.so"), std::string::npos) << loaded;
    for (const char* library :
         {"libavformat.so", "libavcodec.so", "libavutil.so", "libswscale.so", "libswresample.so", "libva.so",
          "libtesseract.so", "liblept.so", "libcurl.so", "libarchive.so", "libsodium.so"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library << " is loaded at the start";
}

// They are loaded ahead once the bar is on the screen, so the first take doesn't wait for them.
TEST(Startup, TheRecordingLibrariesAreLoadedOnceTheBarHasDrawn) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    auto log = dir.path / "Vexlo" / "log.txt";
    pid_t pid = launch(folders_in(dir.path));
    Reaper reaper{{pid}};
    ASSERT_TRUE(wait_for_text(log, "window: bar drawn\n", 60s)) << read(log);
    const auto maps = fs::path("/proc") / std::to_string(pid) / "maps";
    bool loaded = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !loaded && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
        loaded = read(maps).find("libavcodec.so") != std::string::npos;
    EXPECT_TRUE(loaded) << read(log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
}

// With clips on where they can't run (no graphics-card encoder here), a start is like any other:
// the bar shows, also with a panel showing the tray; with no tray at all it shows even when clips
// could run or "--tray" is given, as nothing else would say the program runs.
TEST(Startup, WithClipsOnTheBarShowsWhereClipsCantRunOrNoTrayShowsThem) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    struct Case {
        const char* name;
        bool panel;
        std::vector<std::string> args;
    } cases[] = {
        {"no tray", false, {}},
        {"no tray, started for the tray", false, {"--tray"}},
        {"a panel showing the tray", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<tray_bus::Watcher> panel;
        if (c.panel)
            panel.emplace();
        Dir dir;
        write_settings(dir.path, R"({"clips": true})");
        auto log = dir.path / "Vexlo" / "log.txt";
        MapWatch watch;
        ASSERT_TRUE(watch.open());
        pid_t pid = launch(folders_in(dir.path), c.args);
        Reaper reaper{{pid}};
        EXPECT_TRUE(watch.wait_mapped("Vexlo", 60s, [] {})) << read(log);
        ::kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
        reaper.pids.clear();
    }
}

// Started in the tray before the tray itself (the panel and the program race at login): the bar
// shows, as nothing shows the icon yet, and goes once a tray shows it, a status-notifier panel or
// an XEmbed tray alike.
TEST(Startup, StartedInTheTrayTheBarGoesOnceATrayShowsTheIcon) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    for (const bool xembed : {false, true}) {
        SCOPED_TRACE(xembed ? "an XEmbed tray" : "a status-notifier panel");
        Dir dir;
        auto log = dir.path / "Vexlo" / "log.txt";
        MapWatch watch;
        ASSERT_TRUE(watch.open());
        pid_t pid = launch(folders_in(dir.path), {"--tray"});
        Reaper reaper{{pid}};
        ASSERT_TRUE(watch.wait_mapped("Vexlo", 60s, [] {})) << read(log);
        // The tray comes only now: the start has made its tray already.
        ASSERT_TRUE(wait_for_text(log, "window: bar drawn\n", 60s)) << read(log);
        std::optional<tray_bus::Watcher> panel;
        if (xembed)
            reaper.pids.push_back(start_trayer());
        else
            panel.emplace();
        EXPECT_TRUE(watch.wait_gone(60s)) << read(log);
        ::kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
    }
}

// A tray item that the desktop refuses shows the bar with the sentence: Open recordings folder
// with nothing to open folders.
TEST(Startup, ATrayItemThatOpensNothingShowsTheBarWithTheSentence) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    tray_bus::Watcher panel;
    Dir dir;
    // No program for folders: the desktop's lists of programs are the test's own, empty ones.
    fs::create_directories(dir.path / "xdg");
    fs::create_symlink("/usr/share/mime", dir.path / "xdg" / "mime");
    auto log = dir.path / "Vexlo" / "log.txt";
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    pid_t pid = launch(folders_in(dir.path, {{"XDG_DATA_DIRS", (dir.path / "xdg").string()},
                                             {"XDG_DATA_HOME", (dir.path / "data").string()}}),
                       {"--tray"});
    Reaper reaper{{pid}};
    const std::string path = "/org/ayatana/NotificationItem/tray";
    std::optional<std::string> sender;
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !(sender = panel.sender_of(path)) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sender) << read(log);
    const tray_bus::Item item = tray_bus::read_item(*sender, path);
    const tray_bus::MenuItem* folder = tray_bus::find(item, "Open recordings folder");
    ASSERT_NE(folder, nullptr);
    tray_bus::click(*sender, item.menu_path, folder->id);
    EXPECT_TRUE(watch.wait_mapped("Vexlo", 60s, [] {})) << read(log);
    EXPECT_TRUE(wait_for_text(log, "No program is set to open folders.", 60s)) << read(log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
}

// The saved recording leaves the bar after its 12 s, but not from under a resting pointer. A snip
// opened with the pointer on it covers the bar, and the pointer leaves it under the snip: the bar
// hears it has gone, and the saved recording leaves all the same.
TEST(Startup, TheSavedRecordingLeavesTheBarAfterASnipTookThePointerOffIt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    Dir dir;
    auto log = dir.path / "Vexlo" / "log.txt";
    MapWatch watch;
    ASSERT_TRUE(watch.open());
    pid_t pid = launch(folders_in(dir.path));
    Reaper reaper{{pid}};
    ASSERT_TRUE(wait_for_text(log, "window: bar drawn\n", 60s)) << read(log);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);
    ASSERT_TRUE(wait_for_text(log, "recording: began\n", 60s)) << read(log);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+r"), 0);
    ASSERT_TRUE(wait_for_text(log, "recording saved: ", 60s)) << read(log);
    const auto until = [](const std::function<bool()>& check) {
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (check())
                return true;
        return false;
    };
    ASSERT_TRUE(until(saved_check_shown)) << "the bar shows the saved recording";

    // The pointer rests on the pill (18 px above the screen's bottom, 44 px high), then a snip.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);
    ASSERT_EQ(
        std::system(
            fmt::format("xdotool mousemove {} {} mousemove_relative 2 0", width / 2, height - 40).c_str()),
        0);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+s"), 0);
    ASSERT_TRUE(watch.wait_mapped_starting("Vexlo snip", 60s)) << read(log);
    ASSERT_EQ(std::system("xdotool mousemove 100 100 key Escape"), 0);
    ASSERT_TRUE(watch.wait_gone(60s)) << read(log);

    EXPECT_TRUE(until([] { return !saved_check_shown(); })) << "the saved recording stays: " << read(log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 60s), 0) << read(log);
}
