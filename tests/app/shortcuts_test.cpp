/*
 * Follows a keyboard shortcut through its forms: a pressed key becomes a text, the text becomes
 * modifiers and an X keysym to register, and the same text becomes the label shown to the user.
 * The text is the form kept in the settings, so it links the parts tested here. Parsing takes the
 * modifiers in any order and letter case, while capture writes them in one fixed order. The slot
 * test uses a text that can't be parsed, so it checks the failure path without a key being
 * registered.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "app/control/shortcuts.hpp"
#include "app/core/fixed_shortcuts.hpp"
#include "app/core/state.hpp"
#include "app/desktop/shortcut_capture.hpp"
#include "base/log.hpp"
#include "log_lines.hpp"
#include "platform/desktop/main_thread.hpp"

using namespace vexlo;
using namespace vexlo::app;
namespace desktop = vexlo::platform::desktop;

TEST(Shortcuts, ParsesTheTextsSettingsHold) {
    using desktop::Alt, desktop::Ctrl, desktop::Shift;
    struct Case {
        const char* text;
        // Bit flags, so the order in the text leaves no trace: "shift+alt+ctrl+9" gives the same
        // mask as "ctrl+alt+shift+9" would. 0 stands for no modifier, as with PrintScreen.
        std::uint8_t modifiers;
        // A letter gives its lowercase keysym even with Shift in the text: "ctrl+alt+shift+s" is
        // XK_s, not XK_S. Numpad digits have keysyms apart from those of the digit row.
        std::uint32_t keysym;
    } cases[] = {
        {"ctrl+alt+r", Ctrl | Alt, XK_r},
        {"ctrl+alt+shift+s", Ctrl | Alt | Shift, XK_s},
        {"shift+alt+ctrl+9", Ctrl | Alt | Shift, XK_9},
        {"alt+f1", Alt, XK_F1},
        {"ctrl+f24", Ctrl, XK_F24},
        {"ctrl+numpad0", Ctrl, XK_KP_0},
        {"ctrl+alt+numpad9", Ctrl | Alt, XK_KP_9},
        {"ctrl+space", Ctrl, XK_space},
        {"ctrl+pageup", Ctrl, XK_Page_Up},
        {"ctrl+pagedown", Ctrl, XK_Page_Down},
        {"alt+insert", Alt, XK_Insert},
        {"alt+home", Alt, XK_Home},
        {"alt+end", Alt, XK_End},
        {"ctrl+pause", Ctrl, XK_Pause},
        {"ctrl+scrolllock", Ctrl, XK_Scroll_Lock},
        {"PrintScreen", 0, XK_Print},
        {"CTRL+Alt+R", Ctrl | Alt, XK_r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = desktop::parse_shortcut(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->keysym, c.keysym);
    }

    // f0 and f25 lie just outside f1 to f24, and f01 shows that a leading zero isn't skipped.
    // "ctrl+alt" has no key, a doubled or trailing plus leaves an empty part, and super is no
    // modifier in these texts.
    for (const char* bad : {"", "ctrl+", "ctrl+alt", "+r", "ctrl++r", "super+r", "ctrl+alt+rr", "ctrl+f0",
                            "ctrl+f25", "ctrl+f01", "ctrl+numpad10", "ctrl+alt+é", "ctrl+alt+r+"}) {
        SCOPED_TRACE(bad);
        auto parsed = desktop::parse_shortcut(bad);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "That isn't a key combination Vexlo knows.");
    }
}

// The label is made from the text alone, without parsing it, so even "ctrl++r", which the parser
// refuses, has one. Just the first character of each part changes: "ALT" stays as it is and
// "pageup" becomes "Pageup".
TEST(Shortcuts, LabelCapitalisesEachPartOnly) {
    struct Case {
        const char* text;
        const char* label;
    } cases[] = {
        {"ctrl+alt+r", "Ctrl+Alt+R"},
        {"ctrl+alt+shift+s", "Ctrl+Alt+Shift+S"},
        {"PrintScreen", "PrintScreen"},
        {"ctrl+ALT+x", "Ctrl+ALT+X"},
        {"", ""},
        {"ctrl++r", "Ctrl++R"},
        {"+", "+"},
        {"ctrl+pageup", "Ctrl+Pageup"},
        {"ßx+é", "SSx+É"}, // the full mapping can give more than one character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hotkey_label(c.text), c.label);
    }
    // The fixed shortcuts' labels, shown by the View and the log, say the keys registered.
    for (const auto& fixed : kFixedShortcuts)
        EXPECT_EQ(hotkey_label(fixed.keys), fixed.label);
}

// A text that no key combination can be made of fails like a refused registration: logged
// once (escaped, as it may come from a page), then not tried again until the text changes.
TEST(Shortcuts, RefusedTextIsLoggedOnceAndEscaped) {
    desktop::MainThread::adopt();
    App app{Settings{}};
    ShortcutSlot slot;
    int runs = 0;
    auto handler = [&](App&) { ++runs; };
    // Logged as it stands, the line break would make "ready" look like a log line of its own.
    const std::string forged = "ctrl+alt+x\nready";

    // Both calls fall inside one capture, so comparing the whole log shows that the second added
    // nothing.
    testing::internal::CaptureStderr();
    auto failure = set_shortcut(app, slot, forged, handler);
    auto again = set_shortcut(app, slot, forged, handler);
    std::string log = vexlo::test::untimed(testing::internal::GetCapturedStderr());

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->wanted, forged);
    EXPECT_FALSE(failure->previous.has_value()) << "nothing was registered before";
    EXPECT_FALSE(again.has_value()) << "the same text is not tried again";
    EXPECT_EQ(log, "couldn't register ctrl+alt+x\\nready: That isn't a key combination Vexlo knows.\n");
    EXPECT_EQ(slot.text, forged) << "the slot keeps the refused text";

    testing::internal::CaptureStderr();
    // No text empties the slot without a message, even though the text it held had been refused.
    EXPECT_FALSE(set_shortcut(app, slot, std::nullopt, handler).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(slot.text.has_value());
    EXPECT_EQ(runs, 0);
}

TEST(Shortcuts, CaptureTurnsKeyPressesIntoTexts) {
    using Kind = CaptureStep::Kind;
    using desktop::KeyRole;
    // These keys have no shortcut text, so capture must tell them apart by their role.
    const desktop::PhysicalKey esc{"", "ESC", KeyRole::Escape}, ctrl{"", "LCTL", KeyRole::Control},
        super{"", "LWIN", KeyRole::Super};
    auto key = [](std::string_view text) { return desktop::PhysicalKey{text, "", KeyRole::Key}; };
    // A letter, digit or space needs Ctrl or Alt, and Shift alone isn't enough. Function keys may
    // stand alone or with Shift. Super held down refuses the press, Esc cancels even with Ctrl
    // held, and a modifier pressed by itself waits for more.
    struct Case {
        const char* name;
        // None stands for a key that the shortcut texts have no word for, such as Tab.
        std::optional<desktop::PhysicalKey> key;
        bool ctrl, alt, shift, super;
        Kind kind;
        const char* text;
    } cases[] = {
        {"Ctrl+Alt+C", key("c"), true, true, false, false, Kind::Done, "ctrl+alt+c"},
        {"Shift+Ctrl+F5", key("f5"), true, false, true, false, Kind::Done, "ctrl+shift+f5"},
        {"F9 alone", key("f9"), false, false, false, false, Kind::Done, "f9"},
        {"Shift+F24", key("f24"), false, false, true, false, Kind::Done, "shift+f24"},
        {"Alt+Numpad1", key("numpad1"), false, true, false, false, Kind::Done, "alt+numpad1"},
        {"Ctrl+Space", key("space"), true, false, false, false, Kind::Done, "ctrl+space"},
        {"Ctrl+Alt+Shift+7", key("7"), true, true, true, false, Kind::Done, "ctrl+alt+shift+7"},
        {"Esc", esc, false, false, false, false, Kind::Cancel, ""},
        {"Ctrl+Esc", esc, true, false, false, false, Kind::Cancel, ""},
        {"Ctrl alone", ctrl, true, false, false, false, Kind::Wait, ""},
        {"Super alone", super, false, false, false, false, Kind::Wait, ""},
        {"A alone", key("a"), false, false, false, false, Kind::Refuse, ""},
        {"Shift+A", key("a"), false, false, true, false, Kind::Refuse, ""},
        {"Super+Ctrl+A", key("a"), true, false, false, true, Kind::Refuse, ""},
        {"Super+F9", key("f9"), false, false, false, true, Kind::Refuse, ""},
        {"Ctrl+Tab (no place here)", std::nullopt, true, false, false, false, Kind::Refuse, ""},
        {"Ctrl+Print Screen", key("printscreen"), true, false, false, false, Kind::Refuse, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four flags are all bool, so two of them swapped here would still compile. Their
        // order must match that of the struct being filled.
        auto step = capture_step({c.key, c.ctrl, c.alt, c.shift, c.super});
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.text, c.text);
    }
}
