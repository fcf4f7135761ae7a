#include "platform/desktop/file_actions.hpp"

#include "scratch.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexlo::platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The desktop is asked for its program first: a kind of file it has none for is told at once,
// in words; one it has a program for is opened in it.
TEST(OpenFile, TheDesktopsProgramOpensItOrWeSayAtOnceThatThereIsNone) {
    const fs::path& opened = test::own_opener({"video/mp4"});
    const fs::path dir = test::scratch_dir("file-actions");
    fs::create_directories(dir / "Vexlo");
    struct Case {
        const char* name;
        fs::path target;
        std::string sentence;
    } none[] = {
        {"a folder", dir / "Vexlo", "No program is set to open folders."},
        {"a PNG picture", dir / "Snip 1.png", "No program is set to open PNG pictures."},
        {"a JPG picture", dir / "Snip 2.jpg", "No program is set to open JPG pictures."},
        {"a kind it has no words for", dir / "notes.xyz", "No program is set to open “notes.xyz”."},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(c.name);
        std::optional<Result<void>> told;
        open_file(c.target, [&](Result<void> how) { told = std::move(how); });
        ASSERT_TRUE(told) << "told at once, without waiting for anything";
        ASSERT_FALSE(*told);
        EXPECT_EQ(told->error(), c.sentence);
    }

    std::optional<Result<void>> told;
    // What the program writes on its standard error is its own, not this one's (whose standard
    // error is the log).
    testing::internal::CaptureStderr();
    open_file(dir / "clip one.mp4", [&](Result<void> how) { told = std::move(how); });
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while ((!told || read_all(opened).empty()) && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("opener-WARNING"), std::string::npos);
    ASSERT_TRUE(told) << "never answered";
    EXPECT_TRUE(*told) << told->error();
    EXPECT_EQ(read_all(opened), (dir / "clip one.mp4").string() + "\n") << "the path, whole, as one argument";
    fs::remove_all(dir);
}

} // namespace
} // namespace vexlo::platform::desktop
