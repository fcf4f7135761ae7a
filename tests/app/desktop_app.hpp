#pragma once
// Display tests of the program's own windows: the desktop layer built as at start and the App
// registered with the settings loaded from a folder of the test's own, but none of the start-up
// threads running, so nothing publishes behind the test's back. And the X server's own view of
// top-level windows, for what came of it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/folders.hpp"
#include "app/state.hpp"
#include "platform/desktop/application.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/windows.hpp"
#include "shell/config.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

// Builds the desktop layer and registers the App, with LOCALAPPDATA and XDG_CONFIG_HOME in `dir`.
// Call from SetUpTestSuite, once per test program.
inline void start_desktop_app(const std::filesystem::path& dir) {
    using namespace vexlo;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "config");
    ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto context = shell::build_context();
    ASSERT_TRUE(context) << context.error();
    static char arg0[] = "desktop-app-test";
    static char* argv[] = {arg0, nullptr};
    platform::desktop::AppBuilder builder;
    builder.invoke_handler(app::invoke_handler);
    auto built = builder.build(std::move(*context), 1, argv);
    ASSERT_TRUE(built) << built.error();
    app::register_app(std::make_unique<app::App>(**built, app::load_settings()));
}

inline Display* xd() {
    return vexlo::platform::x11::thread_display();
}

// The root's children titled `title`, bottom of the stacking order first.
inline std::vector<Window> titled(const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (!XQueryTree(xd(), DefaultRootWindow(xd()), &root, &parent, &children, &n))
        return out;
    for (unsigned i = 0; i < n; ++i)
        if (vexlo::platform::x11::window_title(children[i]) == title)
            out.push_back(children[i]);
    XFree(children);
    return out;
}

inline bool has_atom(Window w, const char* property, const char* value) {
    namespace x11 = vexlo::platform::x11;
    auto atoms = x11::long_property(xd(), w, x11::atom(xd(), property), XA_ATOM);
    return atoms && std::ranges::find(*atoms, x11::atom(xd(), value)) != atoms->end();
}
