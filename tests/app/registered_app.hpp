#pragma once
// The program's App on the real desktop layer, for display tests that call the program's own
// functions: the desktop layer is built as at start (page table, commands) and the App
// registered with the settings loaded from a fresh folder, but none of the start-up threads
// run, so nothing publishes behind the test's back. Once per test program, on its main thread.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "base/result.hpp"
#include "shell/config.hpp"

// Answers the folder that holds the App's data and settings (the test removes it), or why the
// App couldn't be made.
inline vexlo::Result<std::filesystem::path> register_test_app(const std::string& name) {
    namespace fs = std::filesystem;
    if (!std::getenv("DISPLAY"))
        return vexlo::fail("run through scripts/test, which starts the test display");
    fs::path dir = fs::temp_directory_path() / ("vexlo-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "config");
    ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto context = vexlo::shell::build_context();
    if (!context)
        return vexlo::fail(context.error());
    static std::string arg0 = name;
    static char* argv[] = {arg0.data(), nullptr};
    vexlo::platform::desktop::AppBuilder builder;
    builder.invoke_handler(vexlo::app::invoke_handler);
    auto built = builder.build(std::move(*context), 1, argv);
    if (!built)
        return vexlo::fail(built.error());
    vexlo::app::register_app(std::make_unique<vexlo::app::App>(**built, vexlo::app::load_settings()));
    return dir;
}
