#pragma once
// A display of a test's own, with a window manager and a compositor, for what only shows under a
// window manager: the shared test display has none.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A display of its own with a window manager, which the shared test display has not: a window
// manager moves windows that it maps. It has a compositor too, for the see-through bar. Becomes
// the DISPLAY of this process and its children.
struct ManagedDisplay {
    static int run_quietly(const std::string& command) { return std::system(command.c_str()); }

    pid_t xvfb = -1, wm = -1, compositor = -1;
    std::string display, previous;

    bool start() {
        if (run_quietly("command -v openbox >/dev/null") != 0)
            return false;
        // A free display number: no lock file of a running server.
        int number = 150;
        while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") && number < 250)
            ++number;
        auto name = ":" + std::to_string(number);
        xvfb = ::fork();
        if (xvfb == 0) {
            ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "+extension", "Composite",
                     "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        bool up = false;
        for (int i = 0; i < 600 && !(up = run_quietly("xdpyinfo -display " + name + " >/dev/null 2>&1") == 0);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!up)
            return false;
        display = name;
        previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        ::setenv("DISPLAY", display.c_str(), 1);
        wm = ::fork();
        if (wm == 0) {
            ::execlp("openbox", "openbox", nullptr);
            ::_exit(127);
        }
        compositor = ::fork();
        if (compositor == 0) {
            ::execlp("xcompmgr", "xcompmgr", nullptr);
            ::_exit(127);
        }
        // The window manager has started once it lists the windows it manages (none yet): it
        // announces itself earlier, while it still drops what windows ask of it.
        bool managing = false;
        for (int i = 0;
             i < 600 &&
             !(managing =
                   run_quietly("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | grep -q window") == 0);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return managing;
    }

    ~ManagedDisplay() {
        for (pid_t pid : {compositor, wm, xvfb})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        if (!display.empty())
            ::setenv("DISPLAY", previous.c_str(), 1);
    }
};
