#include "platform/desktop/file_actions.hpp"

#include "scratch.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexlo::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opening a file with a stand-in for xdg-open: the answer is the opener's own end, however
// long it takes, and a failed open is the user's sentence.
TEST(OpenFile, TheAnswerWaitsForTheOpenersEnd) {
    const fs::path dir = test::scratch_dir("file-actions");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct Case {
        const char* name;
        const char* script; // the opener's body; null: there is no opener
        std::optional<std::string> error;
    } cases[] = {
        {"opened", "exit 0", std::nullopt},
        {"no program for it, told at once", "exit 3", "No program could open “clip one.mp4”."},
        // xdg-open without a handler may try programs for several seconds before it gives up.
        {"no program for it, told late", "/bin/sleep 4; exit 4", "No program could open “clip one.mp4”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bin = dir / c.name;
        fs::create_directories(bin);
        { std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << c.script << "\n"; }
        ::chmod((bin / "xdg-open").c_str(), 0755);
        ::setenv("PATH", bin.c_str(), 1);
        std::optional<Result<void>> told;
        open_file(dir / "clip one.mp4", [&](Result<void> how) { told = std::move(how); });
        ::setenv("PATH", old_path.c_str(), 1);
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!told && std::chrono::steady_clock::now() < limit)
            g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(told) << "never answered";
        if (c.error) {
            ASSERT_FALSE(*told);
            EXPECT_EQ(told->error(), *c.error);
        } else {
            EXPECT_TRUE(*told) << told->error();
        }
    }
    ::setenv("PATH", (dir / "nowhere").c_str(), 1);
    std::optional<Result<void>> told;
    open_file(dir / "clip one.mp4", [&](Result<void> how) { told = std::move(how); });
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(told) << "a missing opener is told at once";
    ASSERT_FALSE(*told);
    EXPECT_TRUE(told->error().starts_with("No program could open “clip one.mp4”: ")) << told->error();
    fs::remove_all(dir);
}

} // namespace
} // namespace vexlo::platform::desktop
