/*
 * Translates between shortcut texts, X keycodes and XKB key names, with one fixed table joining
 * text to name and a table loaded from the server joining name to keycode. KeyNames::load copies
 * the server's names into a vector indexed by keycode; keycode() and key_of() then search it in
 * opposite directions without asking the server again. A loaded KeyNames is a snapshot, so it has
 * to be loaded anew when the keymap changes. placed_key_text() needs no display and works from the
 * keysym's value alone.
 */
#include "platform/desktop/physical_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <cstring>

namespace vexlo::platform::desktop {

namespace {

using R = KeyRole;

// The keys a shortcut may use, and the modifiers and Esc that capturing one looks at.
constexpr PhysicalKey kKeys[] = {
    {"q", "AD01"},
    {"w", "AD02"},
    {"e", "AD03"},
    {"r", "AD04"},
    {"t", "AD05"},
    {"y", "AD06"},
    {"u", "AD07"},
    {"i", "AD08"},
    {"o", "AD09"},
    {"p", "AD10"},
    {"a", "AC01"},
    {"s", "AC02"},
    {"d", "AC03"},
    {"f", "AC04"},
    {"g", "AC05"},
    {"h", "AC06"},
    {"j", "AC07"},
    {"k", "AC08"},
    {"l", "AC09"},
    {"z", "AB01"},
    {"x", "AB02"},
    {"c", "AB03"},
    {"v", "AB04"},
    {"b", "AB05"},
    {"n", "AB06"},
    {"m", "AB07"},
    {"1", "AE01"},
    {"2", "AE02"},
    {"3", "AE03"},
    {"4", "AE04"},
    {"5", "AE05"},
    {"6", "AE06"},
    {"7", "AE07"},
    {"8", "AE08"},
    {"9", "AE09"},
    {"0", "AE10"},
    {"f1", "FK01"},
    {"f2", "FK02"},
    {"f3", "FK03"},
    {"f4", "FK04"},
    {"f5", "FK05"},
    {"f6", "FK06"},
    {"f7", "FK07"},
    {"f8", "FK08"},
    {"f9", "FK09"},
    {"f10", "FK10"},
    {"f11", "FK11"},
    {"f12", "FK12"},
    {"f13", "FK13"},
    {"f14", "FK14"},
    {"f15", "FK15"},
    {"f16", "FK16"},
    {"f17", "FK17"},
    {"f18", "FK18"},
    {"f19", "FK19"},
    {"f20", "FK20"},
    {"f21", "FK21"},
    {"f22", "FK22"},
    {"f23", "FK23"},
    {"f24", "FK24"},
    {"numpad0", "KP0"},
    {"numpad1", "KP1"},
    {"numpad2", "KP2"},
    {"numpad3", "KP3"},
    {"numpad4", "KP4"},
    {"numpad5", "KP5"},
    {"numpad6", "KP6"},
    {"numpad7", "KP7"},
    {"numpad8", "KP8"},
    {"numpad9", "KP9"},
    {"space", "SPCE"},
    {"insert", "INS"},
    {"home", "HOME"},
    {"end", "END"},
    {"pageup", "PGUP"},
    {"pagedown", "PGDN"},
    {"pause", "PAUS"},
    {"scrolllock", "SCLK"},
    {"printscreen", "PRSC"},
    {"", "LCTL", R::Control},
    {"", "RCTL", R::Control},
    {"", "LALT", R::Alt},
    {"", "RALT", R::Alt},
    {"", "LFSH", R::Shift},
    {"", "RTSH", R::Shift},
    {"", "LWIN", R::Super},
    {"", "RWIN", R::Super},
    {"", "ESC", R::Escape},
};

} // namespace

std::optional<std::string_view> placed_key_text(std::uint32_t keysym) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz", digits = "0123456789";
    // The keysyms of a to z are consecutive, so XK_c - XK_a = 2 picks "c". Capitals and keypad
    // digits have other values and fall through to none. The returned view points into static text
    // and stays valid.
    if (keysym >= XK_a && keysym <= XK_z)
        return letters.substr(keysym - XK_a, 1);
    if (keysym >= XK_0 && keysym <= XK_9)
        return digits.substr(keysym - XK_0, 1);
    return std::nullopt;
}

KeyNames KeyNames::load(_XDisplay* display) {
    KeyNames out;
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!xkb)
        return out;
    // If the names can't be fetched the table stays empty, and every lookup then answers 0 or
    // none.
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        // One slot per keycode up to and including the highest, hence the + 1; slots below
        // min_key_code stay empty.
        out.m_names.resize(std::size_t{xkb->max_key_code} + 1);
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const char* name = xkb->names->keys[code].name;
            // An XKB name is a fixed field of four bytes with no terminator when full: "AD01"
            // fills it, "ESC" ends early. The length limit stops the read at the field's end.
            out.m_names[static_cast<std::size_t>(code)] = std::string(name, strnlen(name, XkbKeyNameLength));
        }
    }
    // Frees the names too, which is why they were copied into strings above.
    XkbFreeKeyboard(xkb, 0, True);
    return out;
}

std::uint8_t KeyNames::keycode(std::string_view text) const {
    // Modifiers and Esc have an empty text, so without the role test an empty `text` would find
    // Control. If several keycodes carry the same name, the lowest wins.
    for (const auto& key : kKeys)
        if (key.role == R::Key && key.text == text)
            for (std::size_t code = 0; code < m_names.size(); ++code)
                if (m_names[code] == key.xkb)
                    return static_cast<std::uint8_t>(code);
    // 0 can stand for "none" because X keycodes start at 8.
    return 0;
}

std::optional<PhysicalKey> KeyNames::key_of(std::uint8_t code) const {
    if (code >= m_names.size() || m_names[code].empty())
        return std::nullopt;
    // Modifiers and Esc are found here as well, with an empty text, so callers tell them apart by
    // role.
    for (const auto& key : kKeys)
        if (key.xkb == m_names[code])
            return key;
    return std::nullopt;
}

} // namespace vexlo::platform::desktop
