// What the bar's menus ask of the program, on the test display and sound server of scripts/test:
// GTK's folder chooser, a shortcut captured from keys pressed with xdotool while the program
// holds the keyboard, and a microphone volume change answered with the volume it led to.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <string>
#include <unistd.h>

#include "app/control/actions.hpp"
#include "app/control/apply_setting.hpp"
#include "app/control/shortcuts.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/desktop/shortcut_capture.hpp"
#include "engine/mics.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/registry.hpp"
#include "platform/desktop/shortcuts.hpp"
#include "platform/x11/windows.hpp"
#include "pump.hpp"
#include "shown_chooser.hpp"
#include "thread_watch.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace vexlo::app;
namespace desktop = vexlo::platform::desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, pipe))
            out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

bool marked_for_no_capture(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, GDK_WINDOW_XID(gdk),
                       XInternAtom(display, vexlo::platform::x11::no_capture_property, False), 0, 1, False,
                       XA_CARDINAL, &type, &format, &count, &after, &data);
    const bool marked = data && count == 1;
    if (data)
        XFree(data);
    return marked;
}

// Whether another client could take the keyboard now.
bool keyboard_free() {
    Display* display = XOpenDisplay(nullptr);
    const bool free = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime) == GrabSuccess;
    XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return free;
}

class MenuServices : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY"))
            return;
        gtk_init(nullptr, nullptr);
        desktop::MainThread::adopt();
        desktop::detail::keep_windows_out_of_captures();
        s_shortcuts = desktop::GlobalShortcuts::start();
    }
    // Its threads end before the program's statics go.
    static void TearDownTestSuite() {
        s_shortcuts.reset();
        EXPECT_FALSE(vexlo::test::shortcut_threads_run()) << "the shortcuts' threads end with them";
    }
    static inline std::unique_ptr<desktop::GlobalShortcuts> s_shortcuts;
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the test display";
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::unsetenv("VEXLO_OUTPUT_DIR");
    }
    void TearDown() override {
        end_shortcut_capture();
        (void)set_shortcut(app, slot, std::nullopt, count);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    std::uint64_t publishes() { return app.state.lock()->publish_seq; }

    const fs::path dir = fs::temp_directory_path() / ("vexlo-menu-services-" + std::to_string(::getpid()));
    App app{Settings{}};
    ShortcutSlot slot;
    int presses = 0;
    ShortcutHandler count = [this](App&) { ++presses; };
};

// With no bar window the chooser opens without an owner, in the current recordings folder and
// kept out of recordings; cancelling changes nothing, choosing a folder keeps it at once.
TEST_F(MenuServices, FolderChooserKeepsTheChosenFolder) {
    const fs::path start = dir / "Old films", chosen = dir / "New films";
    fs::create_directories(start);
    fs::create_directories(chosen);
    app.state.lock()->settings.outputDir = start.string();

    run_action(app, "chooseFolder", std::nullopt);
    GtkWidget* dialog = shown_chooser("Save recordings to");
    ASSERT_NE(dialog, nullptr) << "no chooser on screen";
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
    EXPECT_TRUE(marked_for_no_capture(dialog));
    pump_until([&] {
        gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        const bool there = now && fs::path(now) == start;
        g_free(now);
        return there;
    });
    gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(now, start.c_str());
    g_free(now);
    const auto before = publishes();
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(publishes(), before) << "cancelled: no view";
    EXPECT_EQ(app.state.lock()->settings.outputDir, start.string());

    run_action(app, "chooseFolder", std::nullopt);
    dialog = shown_chooser("Save recordings to");
    ASSERT_NE(dialog, nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.c_str());
    pump_until([] { return false; }, 300ms);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until([&] { return app.state.lock()->settings.outputDir == chosen.string(); }));
    EXPECT_GT(publishes(), before);
    EXPECT_EQ(load_settings().outputDir, chosen.string()) << "kept in settings.json";
    EXPECT_EQ(recordings_dir(app.state.lock()->settings), chosen) << "the next recording goes there";

    // "Save to Videos/Vexlo again" forgets it.
    run_action(app, "resetFolder", std::nullopt);
    EXPECT_FALSE(load_settings().outputDir);
}

// While a capture runs the program holds the keyboard: a shortcut in use doesn't fire, a key
// that can't be a shortcut leaves the capture waiting, and the combination pressed is stored.
// Keys are read by their place: on a layout with A and Q swapped, the key typing "a" in the Q
// place gives "q". Esc, and the page asking, end a capture with the keyboard let go.
TEST_F(MenuServices, CaptureTakesTheKeyboardAndStoresThePressedKeys) {
    const auto store = [](App& to, std::string_view key, std::string_view keys) {
        (void)apply_setting(to, key, std::string(keys));
    };
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+j", count).has_value());

    ASSERT_TRUE(start_shortcut_capture(app, "clipHotkey", store).has_value());
    EXPECT_FALSE(keyboard_free());
    run("xdotool key j");
    pump_until([] { return false; }, 300ms);
    EXPECT_FALSE(keyboard_free()) << "still waiting after a refused key";
    run("xdotool key ctrl+alt+j");
    ASSERT_TRUE(pump_until([&] { return app.state.lock()->settings.clipHotkey == "ctrl+alt+j"; }));
    EXPECT_EQ(presses, 0) << "the shortcut in use didn't fire";
    EXPECT_TRUE(keyboard_free());
    run("xdotool key ctrl+alt+j");
    EXPECT_TRUE(pump_until([&] { return presses == 1; })) << "shortcuts work again";

    const std::string q = output_of("xmodmap -pke | grep -E '^keycode +[0-9]+ = q Q' | head -n1"),
                      a = output_of("xmodmap -pke | grep -E '^keycode +[0-9]+ = a A' | head -n1");
    ASSERT_FALSE(q.empty() || a.empty());
    const std::string q_code = q.substr(8, q.find('=') - 8), a_code = a.substr(8, a.find('=') - 8);
    run("xmodmap -e 'keycode " + q_code + " = a A' -e 'keycode " + a_code + " = q Q'");
    ASSERT_TRUE(start_shortcut_capture(app, "snipHotkey", store).has_value());
    run("xdotool key ctrl+shift+alt+a");
    const bool placed =
        pump_until([&] { return app.state.lock()->settings.snipHotkey == "ctrl+alt+shift+q"; });
    run("xmodmap -e 'keycode " + q_code + " = q Q' -e 'keycode " + a_code + " = a A'");
    EXPECT_TRUE(placed) << app.state.lock()->settings.snipHotkey;

    for (const char* end : {"Esc", "asked"}) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(start_shortcut_capture(app, "clipHotkey", store).has_value());
        if (std::string(end) == "Esc")
            run("xdotool key Escape");
        else
            end_shortcut_capture();
        EXPECT_TRUE(pump_until([] { return keyboard_free(); }));
        EXPECT_EQ(app.state.lock()->settings.clipHotkey, "ctrl+alt+j");
    }
    EXPECT_FALSE(start_shortcut_capture(app, "hotkey", store).has_value())
        << "only the clip and snip shortcuts";
}

// "micVolume" answers once the volume took effect, with that volume; a chosen microphone that
// isn't connected means the default one, whose volume the menu shows.
TEST_F(MenuServices, MicVolumeAnswersWithTheVolumeInEffect) {
    auto testmic_volume = [] {
        for (const auto& m : vexlo::engine::list_mics().mics)
            if (m.id == "testmic")
                return m.volume.value_or(-1.0f);
        return -2.0f;
    };
    std::vector<vexlo::Result<nlohmann::json>> answers;
    auto ask = [&](double value) {
        run_action(app, "micVolume", nlohmann::json(value),
                   [&](vexlo::Result<nlohmann::json> done) { answers.push_back(std::move(done)); });
    };
    app.state.lock()->settings.micDevice = "unplugged-mic";
    for (double v : {0.1, 0.2, 0.3, 0.45})
        ask(v);
    ASSERT_TRUE(pump_until([&] { return answers.size() == 4; }, 60s));
    for (const auto& a : answers)
        ASSERT_TRUE(a.has_value() && a->is_number()) << (a ? a->dump() : a.error());
    EXPECT_NEAR(answers.back()->get<double>(), 0.45, 0.001) << "the last value asked for";
    EXPECT_NEAR(testmic_volume(), 0.45f, 0.001f);

    answers.clear();
    app.state.lock()->settings.micDevice = "testmic";
    ask(1.0); // "Turn up"
    ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }, 60s));
    EXPECT_NEAR(answers[0].value().get<double>(), 1.0, 0.001);
    EXPECT_NEAR(testmic_volume(), 1.0f, 0.001f);
}

} // namespace
