// The desktop's tools as the recording actions use them, on the test display and session bus:
// the clipboard read back by another program (xclip), and the programs that open files.
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include "app/actions.hpp"
#include "app/recording_commands.hpp"
#include "app/settings.hpp"
#include "fixtures.hpp"
#include "review/transcript.hpp"

using namespace vexlo::app;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// What xclip reads from the clipboard as `target`, while this thread keeps GTK answering.
std::optional<std::string> paste(const std::string& target) {
    auto reading = std::async(std::launch::async, [target] {
        return run({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    });
    while (reading.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return reading.get();
}

} // namespace

TEST(Clipboard, CopiesTheFileAndTheTranscriptText) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto rec = scratch("clipboard");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    write_bytes(rec / "My Talk.mp4", "x");
    const std::string path = (rec / "My Talk.mp4").string();

    ASSERT_TRUE(recent_cmd(app, "copy", path, ""));
    const std::string uri = "file://" + rec.string() + "/My%20Talk.mp4";
    EXPECT_EQ(paste("text/uri-list"), uri + "\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + uri);

    auto none = recent_cmd(app, "copyText", path, "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "This recording has no transcript yet.");

    ASSERT_TRUE(vexlo::review::write_transcript(
        rec / "My Talk.mp4", std::vector<vexlo::review::Line>{{0, 1, "Hello"}, {3, 4, "there"}}));
    ASSERT_TRUE(recent_cmd(app, "copyText", path, ""));
    EXPECT_EQ(paste("UTF8_STRING"), "Hello\r\n\r\nthere\r\n");
}

// "open" and "show" start xdg-open with the path as one argument; without a file manager on the
// bus, "show" opens the folder. A stand-in xdg-open records what it was given.
TEST(FileActions, OpenAndShowStartXdgOpen) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto dir = scratch("xdg-open");
    const auto rec = dir / "Videos";
    fs::create_directories(rec);
    fs::create_directories(dir / "bin");
    const auto log = dir / "args";
    write_bytes(dir / "bin" / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                                              log.string() + "'\necho >> '" + log.string() + "'\n");
    ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
    ::setenv("PATH", (dir.string() + "/bin:" + ::getenv("PATH")).c_str(), 1);
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    write_bytes(rec / "A 'b' $c.mp4", "x");
    const std::string path = (rec / "A 'b' $c.mp4").string();

    const auto wait_for_lines = [&](std::size_t lines) {
        const auto count = [&] {
            const std::string text = read_bytes(log);
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        for (int i = 0; i < 5000 && count() < lines; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
    };
    ASSERT_TRUE(recent_cmd(app, "open", path, ""));
    wait_for_lines(1);
    ASSERT_TRUE(recent_cmd(app, "show", path, ""));
    wait_for_lines(2);
    EXPECT_EQ(read_bytes(log), "[" + path + "]\n[" + rec.string() + "]\n");
}

// Play, Show in folder and the folder items tell the user when no program opens the file: with
// no xdg-open at all, or one that ends with a failure (no program for that kind of file).
TEST(FileActions, NoProgramToOpenTheFileIsASentence) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto dir = scratch("no-opener");
    const auto rec = dir / "Videos";
    fs::create_directories(rec);
    write_bytes(rec / "Take 1.mp4", "x");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    const std::string path_before = ::getenv("PATH");
    App app(settings_default());
    app.state.saved = SavedRecording{"Take 1", rec / "Take 1.mp4", 1, 1, false};

    const auto opener = [&](const std::string& name, const std::string& script) {
        fs::create_directories(dir / name);
        if (!script.empty()) {
            write_bytes(dir / name / "xdg-open", "#!/bin/sh\n" + script + "\n");
            ::chmod((dir / name / "xdg-open").c_str(), 0755);
        }
        return (dir / name).string();
    };
    struct Case {
        const char* name;
        std::string path; // PATH while the action runs
        const char* action;
        std::optional<std::string> sentence; // none: opened
    } cases[] = {
        {"no xdg-open", opener("empty", ""), "openSaved",
         "No program could open “Take 1.mp4”: Failed to execute child process “xdg-open” (No such file or "
         "directory)."},
        {"xdg-open finds no program", opener("fails", "exit 3"), "openSaved",
         "No program could open “Take 1.mp4”."},
        {"the folder, with no file manager", opener("fails", "exit 4"), "showSaved",
         "No program could open “Videos”."},
        {"the recordings folder", opener("fails", "exit 4"), "openFolder", "No program could open “Videos”."},
        {"opened", opener("opens", "exit 0"), "openSaved", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("PATH", c.path.c_str(), 1);
        std::optional<vexlo::Result<void>> told;
        run_action(app, c.action, std::nullopt, [&](vexlo::Result<void> done) { told = std::move(done); });
        for (int i = 0; i < 5000 && !told; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        ::setenv("PATH", path_before.c_str(), 1);
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->has_value(), !c.sentence);
        if (c.sentence && !*told) {
            EXPECT_EQ(told->error(), *c.sentence);
        }
    }
}
