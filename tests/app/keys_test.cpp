// Global shortcuts on the test display, pressed for real with xdotool.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/control/apply_setting.hpp"
#include "app/control/shortcuts.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "input_free.hpp"
#include "log_lines.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/shortcuts.hpp"
#include "pump.hpp"
#include "thread_watch.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/XKBlib.h>

using namespace vexlo::app;
namespace desktop = vexlo::platform::desktop;
using namespace std::chrono_literals;

namespace {

// Lets every event of the last key presses arrive, so a count can be checked as final.
void settle() {
    pump_until([] { return false; }, 400ms);
}

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string output_of(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, pipe))
            out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

// The grab_key program: holds the given combinations until destroyed.
class OtherClient {
  public:
    explicit OtherClient(std::vector<std::string> args) {
        std::vector<char*> argv{const_cast<char*>(VEXLO_GRAB_KEY)};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      &m_pid, &m_in, &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        char buf[16] = {};
        EXPECT_GT(read(out, buf, sizeof buf - 1), 0);
        EXPECT_STREQ(buf, "ready\n");
        close(out);
    }
    ~OtherClient() {
        close(m_in); // it lets go of its grabs and ends
        g_spawn_close_pid(m_pid);
        settle();
    }

  private:
    GPid m_pid = 0;
    int m_in = -1;
};

class Keys : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop::MainThread::adopt();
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
    }
    void TearDown() override { (void)set_shortcut(app, slot, std::nullopt, count); }

    App app{Settings{}};
    ShortcutSlot slot;
    int presses = 0;
    ShortcutHandler count = [this](App&) { ++presses; };
};

TEST_F(Keys, EachPressRunsTheHandlerOnce) {
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+r", count).has_value());
    run("xdotool key ctrl+alt+r");
    EXPECT_TRUE(pump_until([&] { return presses == 1; }));
    run("xdotool key ctrl+alt+r");
    EXPECT_TRUE(pump_until([&] { return presses == 2; }));

    // Another modifier held makes it another combination.
    run("xdotool key ctrl+alt+shift+r");
    settle();
    EXPECT_EQ(presses, 2);
}

TEST_F(Keys, HoldingTheKeyTogglesOnce) {
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+r", count).has_value());
    // The display repeats a held key after 660 ms; a second of holding brings several repeats.
    run("xdotool keydown ctrl+alt+r sleep 1 keyup ctrl+alt+r");
    settle();
    EXPECT_EQ(presses, 1);
    run("xdotool key ctrl+alt+r");
    EXPECT_TRUE(pump_until([&] { return presses == 2; })) << "the release was seen, so the next press counts";
}

// The lock keys' state is set on the server as the keys themselves would set it.
void lock_modifiers(unsigned mask, bool on) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
    XkbStateRec state;
    XkbGetState(display, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods & mask, on ? mask : 0u);
    XCloseDisplay(display);
}

TEST_F(Keys, LockKeysDoNotStopAShortcut) {
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+shift+f7", count).has_value());
    struct Lock {
        const char* name;
        unsigned mask; // NumLock is Mod2 in the test display's map
    } locks[] = {{"NumLock", Mod2Mask}, {"CapsLock", LockMask}, {"both", Mod2Mask | LockMask}};
    int expected = 0;
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.name);
        lock_modifiers(lock.mask, true);
        run("xdotool key ctrl+alt+shift+F7");
        EXPECT_TRUE(pump_until([&] { return presses == expected + 1; }));
        expected = presses;
        lock_modifiers(lock.mask, false);
    }
}

TEST_F(Keys, TakenCombinationKeepsThePreviousShortcut) {
    OtherClient other({"0xC", "k"}); // Control | Mod1 (Alt)
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+j", count).has_value());

    testing::internal::CaptureStderr();
    auto failure = set_shortcut(app, slot, "ctrl+alt+k", count);
    std::string log = vexlo::test::untimed(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->wanted, "ctrl+alt+k");
    EXPECT_EQ(failure->previous, "ctrl+alt+j");
    EXPECT_EQ(log, "couldn't register ctrl+alt+k: Another program already uses this key combination.\n");
    EXPECT_EQ(slot.text, "ctrl+alt+j");

    run("xdotool key ctrl+alt+j");
    EXPECT_TRUE(pump_until([&] { return presses == 1; })) << "the earlier shortcut works again";

    // Into an empty slot the refusal has no earlier shortcut, and is not tried again.
    ShortcutSlot empty;
    auto alone = set_shortcut(app, empty, "ctrl+alt+k", count);
    ASSERT_TRUE(alone.has_value());
    EXPECT_FALSE(alone->previous.has_value());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set_shortcut(app, empty, "ctrl+alt+k", count).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(set_shortcut(app, empty, std::nullopt, count).has_value());
}

// What following the settings makes of refusals: the texts the pages show, and a setting that
// goes back to the shortcut that works, in settings.json too.
TEST_F(Keys, RefusalsBecomeTexts) {
    OtherClient other({"0xC", "k", "0", "Print"});
    {
        auto st = app.state.lock();
        st->settings.clips = true;
        st->settings.clipHotkey = "ctrl+alt+j";
    }
    update_shortcuts(app);
    EXPECT_FALSE(app.state.lock()->clipHotkeyError.has_value());

    {
        auto st = app.state.lock();
        st->settings.clipHotkey = "ctrl+alt+k";
        st->settings.snipPrintScreen = true;
    }
    update_shortcuts(app);
    EXPECT_EQ(app.state.lock()->clipHotkeyError,
              "Ctrl+Alt+K is used by another app, so the shortcut is still Ctrl+Alt+J.");
    EXPECT_EQ(app.state.lock()->settings.clipHotkey, "ctrl+alt+j");
    EXPECT_EQ(load_settings().clipHotkey, "ctrl+alt+j");
    EXPECT_EQ(app.state.lock()->snipHotkeyError, "Another app has the Print Screen key, so it doesn't snip.");
    EXPECT_TRUE(app.state.lock()->settings.snipPrintScreen) << "the setting stays on";

    // Off, the clip shortcut is let go, so another slot can have it.
    {
        auto st = app.state.lock();
        st->settings.clips = false;
        st->settings.snipPrintScreen = false;
    }
    update_shortcuts(app);
    EXPECT_FALSE(set_shortcut(app, slot, "ctrl+alt+j", count).has_value());
}

// The setting handler is where the clip shortcut is taken and let go: while it holds the
// combination, another slot can't have it.
TEST_F(Keys, ChangingTheSettingsRegistersTheClipShortcut) {
    auto free = [&](const char* text) { // let go again at once
        ShortcutSlot other;
        bool had = !set_shortcut(app, other, text, count).has_value();
        (void)set_shortcut(app, other, std::nullopt, count);
        return had;
    };
    apply_setting(app, "clipHotkey", "ctrl+alt+j");
    EXPECT_TRUE(free("ctrl+alt+j")) << "clips are off: nothing taken";

    apply_setting(app, "clips", true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(free("ctrl+alt+j")) << "taken by the clip shortcut";
    testing::internal::GetCapturedStderr();
    apply_setting(app, "clipHotkey", "ctrl+alt+k");
    EXPECT_TRUE(free("ctrl+alt+j")) << "let go for the new one";

    apply_setting(app, "clips", false);
    EXPECT_TRUE(free("ctrl+alt+k")) << "let go with clips off";
    EXPECT_FALSE(app.state.lock()->clipHotkeyError.has_value());
    settle(); // the views published above reach the main thread while the app still exists
}

// The keycode that types `keysym` unshifted now, as text ("38 "); empty when none does.
std::string keycode_typing(const std::string& keysym) {
    std::string line =
        output_of(("xmodmap -pke | grep -E '^keycode +[0-9]+ = " + keysym + "( |$)' | head -n1").c_str());
    return line.empty() ? line : line.substr(8, line.find('=') - 8);
}

// A key without a place of its own (F9) follows its key to wherever a new map puts it; a letter
// stays with its place, so on a layout that swaps A and Q (as French does) "ctrl+alt+q" is the
// key the user pressed when the shortcut was captured: the one typing "a" there.
TEST_F(Keys, GrabsFollowAKeyboardMapChange) {
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+f9", count).has_value());
    std::string spare = output_of("xmodmap -pke | grep '^keycode 200 ='");
    std::string f9_code = keycode_typing("F9");
    ASSERT_FALSE(f9_code.empty());
    run("xmodmap -e 'keycode " + f9_code + " = NoSymbol' -e 'keycode 200 = F9'");
    settle();
    run("xdotool key ctrl+alt+F9");
    bool reached = pump_until([&] { return presses == 1; });
    run("xmodmap -e 'keycode " + f9_code + " = F9' -e '" +
        (spare.empty() ? std::string("keycode 200 = NoSymbol") : spare.substr(0, spare.find('\n'))) + "'");
    settle();
    EXPECT_TRUE(reached);
    run("xdotool key ctrl+alt+F9");
    EXPECT_TRUE(pump_until([&] { return presses == 2; })) << "and back";

    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+q", count).has_value());
    std::string q_code = keycode_typing("q"), a_code = keycode_typing("a");
    ASSERT_FALSE(q_code.empty() || a_code.empty());
    run("xmodmap -e 'keycode " + q_code + " = a A' -e 'keycode " + a_code + " = q Q'");
    settle();
    run("xdotool key ctrl+alt+a");
    reached = pump_until([&] { return presses == 3; });
    run("xdotool key ctrl+alt+q");
    settle();
    run("xmodmap -e 'keycode " + q_code + " = q Q' -e 'keycode " + a_code + " = a A'");
    settle();
    EXPECT_TRUE(reached) << "the key in the Q place";
    EXPECT_EQ(presses, 3) << "the key typing q elsewhere";
    run("xdotool key ctrl+alt+q");
    EXPECT_TRUE(pump_until([&] { return presses == 4; })) << "and back";
}

// A keyboard map that changes while the keys are pressed loses no press: on a fresh display
// the first key from xdotool's own input device brings a new map, at the very moment its
// shortcut is pressed. Here the map of a spare key changes without pause while the shortcut is
// pressed again and again.
TEST_F(Keys, NoPressIsLostWhileTheKeyboardMapChanges) {
    ASSERT_FALSE(set_shortcut(app, slot, "ctrl+alt+r", count).has_value());
    const std::string spare = output_of("xmodmap -pke | grep '^keycode 200 ='");
    constexpr int kPresses = 60;
    std::string keys = "xdotool key --delay 15";
    for (int i = 0; i < kPresses; ++i)
        keys += " ctrl+alt+r";
    std::atomic<bool> pressed{false};
    std::thread remap([&] {
        while (!pressed)
            (void)std::system("xmodmap -e 'keycode 200 = F20' -e 'keycode 200 = F21'");
    });
    std::thread press([&] {
        EXPECT_EQ(std::system(keys.c_str()), 0);
        pressed = true;
    });
    EXPECT_TRUE(pump_until([&] { return pressed.load(); }, 60s));
    press.join();
    remap.join();
    run("xmodmap -e '" +
        (spare.empty() ? std::string("keycode 200 = NoSymbol") : spare.substr(0, spare.find('\n'))) + "'");

    // A request answered on the shortcuts' own connection comes after every press the display
    // handled before it; then each of them has been seen.
    ShortcutSlot marker;
    ASSERT_FALSE(set_shortcut(app, marker, "ctrl+alt+f11", count).has_value());
    (void)set_shortcut(app, marker, std::nullopt, count);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(presses, kPresses);
    settle();
}

// Its owner destroying the service (its reader blocked in XCB meanwhile) ends both its threads
// and lets its keys go: a service started afresh takes the same key.
TEST_F(Keys, DestroyingTheServiceEndsItsThreadsAndLetsItsKeysGo) {
    const auto key = desktop::parse_shortcut("ctrl+alt+g");
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(desktop::GlobalShortcuts::get()
                    ->add(
                        *key, [](desktop::KeyState) {}, desktop::AtPress::FreezeInput)
                    .has_value());
    // A thread takes its name once it runs, which may be a moment after the service started it.
    EXPECT_TRUE(vexlo::test::eventually([] { return vexlo::test::thread_named("shortcut-reader") != 0; }));
    s_shortcuts.reset();
    EXPECT_EQ(desktop::GlobalShortcuts::get(), nullptr);
    EXPECT_FALSE(vexlo::test::shortcut_threads_run());
    s_shortcuts = desktop::GlobalShortcuts::start();
    ASSERT_TRUE(s_shortcuts);
    auto again = s_shortcuts->add(
        *key, [](desktop::KeyState) {}, desktop::AtPress::FreezeInput);
    EXPECT_TRUE(again.has_value()) << again.error();
    (void)s_shortcuts->remove(*key);
}

// A shortcut that freezes the mouse and keyboard at its key, pressed while the main thread is
// stuck in its handler (after taking the input, or before): the user gets the mouse and the
// keyboard back all the same, before the main thread does.
TEST_F(Keys, AStuckMainThreadLeavesNoInputFrozen) {
    auto* keys = desktop::GlobalShortcuts::get();
    const auto key = desktop::parse_shortcut("ctrl+alt+g");
    ASSERT_TRUE(key.has_value());
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "holding" : "frozen");
        bool freed = false, ran = false;
        ASSERT_TRUE(keys->add(
                            *key,
                            [&](desktop::KeyState state) {
                                if (state != desktop::KeyState::Pressed)
                                    return;
                                ran = true;
                                if (hold) {
                                    EXPECT_TRUE(keys->hold_input());
                                }
                                // Stuck here: only another thread can let the input go. The
                                // limit only catches that nothing does.
                                for (auto end = std::chrono::steady_clock::now() + 30s;
                                     !freed && std::chrono::steady_clock::now() < end;)
                                    freed = vexlo::test::input_is_free();
                            },
                            desktop::AtPress::FreezeInput)
                        .has_value());
        run("xdotool key ctrl+alt+g");
        EXPECT_TRUE(pump_until([&] { return ran; }));
        EXPECT_TRUE(freed) << "the mouse and keyboard stayed frozen while the main thread was stuck";
        (void)keys->end_hold();
        (void)keys->remove(*key);
        settle();
    }
}

// A drag made 0.1 s after a FreezeInput key, as quick as a hand, while the main thread is busy
// elsewhere (as right after the start): the hold taken in the callback gets it where it was
// made, not collapsed into a click where the pointer ended. (A drag made before the shortcut
// reader has even woken can't be told apart from a click: the X server hands frozen input over
// at the pointer's last place. On a loaded machine 5 ms was sometimes that.)
TEST_F(Keys, ADragWhileTheMainThreadIsBusyKeepsItsPlaces) {
    auto* keys = desktop::GlobalShortcuts::get();
    const auto key = desktop::parse_shortcut("ctrl+alt+g");
    ASSERT_TRUE(key.has_value());
    bool held = false;
    ASSERT_TRUE(keys->add(
                        *key,
                        [&](desktop::KeyState state) {
                            if (state == desktop::KeyState::Pressed)
                                held = keys->hold_input();
                        },
                        desktop::AtPress::FreezeInput)
                    .has_value());
    run("xdotool mousemove 900 700");
    settle();
    // The main loop doesn't run until xdotool is done: the key and the whole drag come first.
    run("xdotool key ctrl+alt+g sleep 0.1 mousemove 200 200 mousedown 1 mousemove 300 250 mouseup 1");
    EXPECT_TRUE(pump_until([&] { return held; }));
    settle();
    auto input = keys->end_hold();
    (void)keys->remove(*key);
    using Kind = vexlo::platform::x11::HeldInput::Kind;
    std::vector<std::array<int, 3>> buttons;
    for (const auto& in : input)
        if (in.kind == Kind::Press || in.kind == Kind::Release)
            buttons.push_back({in.kind == Kind::Press ? 1 : 0, in.x, in.y});
    EXPECT_EQ(buttons, (std::vector<std::array<int, 3>>{{1, 200, 200}, {0, 300, 250}}));
}

} // namespace
