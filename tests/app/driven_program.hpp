#pragma once
// The program itself in the WebKitGTK test host, with drive-test.html standing in for the bar,
// its settings, data and output in a folder of the test's own. A fixture derives from it,
// calls start() in SetUp and stop() in TearDown, and drives the page's commands. Beside it, what
// such tests look at the screen with: shell commands, waiting, a screen pixel, test windows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/webkit/host_process.hpp"
#include "shown_window.hpp"

inline int sh(const std::string& command) {
    return std::system(command.c_str());
}

// Polls `check` every 100 ms until it holds or `limit` has passed: by default a minute, which
// only a hang takes.
inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The screen's pixel at (x, y) as another program reads it; black when it can't be read.
inline Rgb screen_pixel(int x, int y) {
    std::string rgb =
        output_of(fmt::format("import -window root -crop 1x1+{}+{} -depth 8 rgb:- 2>/dev/null", x, y));
    if (rgb.size() < 3)
        return {};
    return {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
            static_cast<unsigned char>(rgb[2])};
}

// A window of tests/engine/test_window.cpp (arguments as that program takes them), shown once
// the constructor returns (on the screen); `id` is its window id.
struct TestWindow {
    Host process;
    std::string id;
    TestWindow(std::vector<std::string> args, const std::filesystem::path& data) {
        args.insert(args.begin(), VEXLO_TEST_WINDOW);
        process.start(args, data);
        char c = 0;
        pollfd p{process.out, POLLIN, 0};
        while (::poll(&p, 1, 60'000) > 0 && ::read(process.out, &c, 1) == 1 && c != '\n')
            id += c;
    }
};

struct DrivenProgram {
    explicit DrivenProgram(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {}

    // A fresh folder, and the settings and output pointed there.
    void prepare() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test, which starts the test display";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "config");
        std::filesystem::create_directories(dir / "data");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("VEXLO_OUTPUT_DIR", (dir / "out").c_str(), 1);
    }
    // Starts the program; false when its page never says it is ready.
    bool start() {
        using namespace std::chrono_literals;
        host.start({VEXLO_WEBKIT_HOST, "--app", "drive-test.html"}, dir / "data", dir / "log.txt");
        return host.wait_for("ready", 60s);
    }
    // Ends it; after a failure its log is printed.
    // The pictures the program has saved in its snips folder.
    std::vector<std::filesystem::path> snips() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out" / "Snips", ec))
            if (entry.path().extension() != ".part") // one being written
                out.push_back(entry.path());
        return out;
    }

    void stop(bool failed) {
        host.stop();
        if (failed)
            std::printf("the program's log:\n%s\n",
                        output_of("cat '" + (dir / "log.txt").string() + "'").c_str());
        ::unsetenv("VEXLO_OUTPUT_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir);
    }

    // Has the page invoke `command` with `args`; answers the answer, or fails the test.
    nlohmann::json drive(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        using namespace std::chrono_literals;
        const std::string name = fmt::format("step-{}", ++steps);
        host.send("drive " + nlohmann::json{{"command", command}, {"args", args}}.dump());
        if (!host.wait_for(name, 60s)) {
            ADD_FAILURE() << command << ": no answer";
            return nullptr;
        }
        auto [ok, detail] = host.results[name];
        EXPECT_TRUE(ok) << command << ": " << detail;
        return nlohmann::json::parse(detail.substr(1), nullptr, false);
    }

    const std::filesystem::path dir;
    Host host;
    int steps = 0;
};
