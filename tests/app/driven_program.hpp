#pragma once
// The program itself in the WebKitGTK test host, with drive-test.html standing in for the bar,
// its settings, data and output in a folder of the test's own. A fixture derives from it,
// calls start() in SetUp and stop() in TearDown, and drives the page's commands.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/webkit/host_process.hpp"
#include "shown_window.hpp"

struct DrivenProgram {
    explicit DrivenProgram(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {}

    // A fresh folder, and the settings and output pointed there.
    void prepare() {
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
        if (!host.wait_for(name, 30s)) {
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
