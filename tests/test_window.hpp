#pragma once
// Include after GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vexlo::test {

// A test window in a process of its own (tests/engine/test_window.cpp), shown once the
// constructor returns and closed with the object. Needs VEXLO_TEST_WINDOW, the program's path.
class TestWindow {
  public:
    explicit TestWindow(std::vector<std::string> args) {
        args.insert(args.begin(), VEXLO_TEST_WINDOW);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        char c = 0;
        while (poll(&fd, 1, 60000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        window = std::strtoul(line.c_str(), nullptr, 10); // printed once it is on the screen
    }
    ~TestWindow() { stop(); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    void stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    std::string id() const { return "window:" + std::to_string(window); }

    unsigned long window = 0;

  private:
    pid_t m_pid = 0;
};

// A window of the test process itself, mapped at `x`, `y` while the object lives: windows of the
// program's own process are never offered, so a test shows one to see it left out.
class OwnWindow {
  public:
    OwnWindow(const char* title, int x, int y, unsigned w, unsigned h) : m_display(XOpenDisplay(nullptr)) {
        if (!m_display)
            return;
        window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), x, y, w, h, 0, 0, 0);
        XStoreName(m_display, window, title);
        XSelectInput(m_display, window, StructureNotifyMask);
        XMapWindow(m_display, window);
        // Mapped is what a list of windows sees; a minute only catches a hang.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (XEvent e{}; std::chrono::steady_clock::now() < until;) {
            if (XCheckTypedWindowEvent(m_display, window, MapNotify, &e))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~OwnWindow() {
        if (!m_display)
            return;
        XDestroyWindow(m_display, window);
        XCloseDisplay(m_display);
    }
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;

    unsigned long window = 0;

  private:
    Display* m_display;
};

} // namespace vexlo::test
