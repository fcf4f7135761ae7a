#pragma once
// Keys named by where they sit on the keyboard, not by what the active layout types on them:
// "q" is the key in the Q place of a US keyboard, also on a French or a Russian layout. The
// place is the key's XKB name ("AD01"), which every keymap of the X server carries.
//
//     auto names = KeyNames::load(display);       // after each keymap change
//     names.keycode("q");                          // 24 with evdev keycodes; 0 when absent
//     names.key_of(24);                            // "q"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay; // Xlib's Display, kept out of the includers

namespace vexlo::platform::desktop {

// What a key is for the shortcut texts.
enum class KeyRole { Key, Control, Alt, Shift, Super, Escape };

struct PhysicalKey {
    std::string_view text; // the shortcut text's key part ("c", "f5", "numpad1"); empty for a modifier
    std::string_view xkb;  // the XKB key name
    KeyRole role = KeyRole::Key;
};

// The shortcut text's key part for an X keysym of the keys that have one physical place
// (letters and top-row digits), e.g. XK_q → "q"; none for any other keysym.
std::optional<std::string_view> placed_key_text(std::uint32_t keysym);

class KeyNames {
  public:
    // The server's keycode → XKB name table. Empty without XKB.
    static KeyNames load(_XDisplay* display);

    // The keycode of the key whose text is `text` ("q", "f5", "space"); 0 when the keyboard
    // has none.
    std::uint8_t keycode(std::string_view text) const;
    // The key of keycode `code`; none for a key that has no text here (Tab, "-", arrows).
    std::optional<PhysicalKey> key_of(std::uint8_t code) const;

  private:
    std::vector<std::string> m_names; // by keycode; empty where none
};

} // namespace vexlo::platform::desktop
