// The shortcuts' texts: "ctrl+alt+r" read into a key combination, and labels made of them. Pure.
#include <X11/keysym.h>
#include <array>
#include <cctype>
#include <glib.h>
#include <optional>
#include <string>

#include "platform/desktop/shortcuts.hpp"

namespace vexlo::platform::desktop {

namespace {

constexpr std::string_view kNotAShortcut = "That isn't a key combination Vexlo knows.";

struct KeyName {
    std::string_view name;
    std::uint32_t keysym;
};

// Names are in lower case because parse_shortcut() lowers its text before key_of() compares them.
constexpr std::array<KeyName, 9> kNamedKeys{{
    {"space", XK_space},
    {"insert", XK_Insert},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"pause", XK_Pause},
    {"scrolllock", XK_Scroll_Lock},
    {"printscreen", XK_Print},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "f12" → 12, "numpad3" → 3 for `prefix` "f" or "numpad"; -1 when the part is something else.
int numbered(std::string_view part, std::string_view prefix) {
    // At least one digit and at most two, so "f" and "f123" are refused and the number can't pass
    // 99.
    if (!part.starts_with(prefix) || part.size() == prefix.size() || part.size() > prefix.size() + 2)
        return -1;
    int n = 0;
    for (char c : part.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    if (part[prefix.size()] == '0' && part.size() > prefix.size() + 1)
        return -1; // "f01" is not a key name
    return n;
}

// Expects lower case. Letters, digits, F keys and keypad digits have consecutive keysyms, so an
// offset is enough: 'r' is XK_a + 17.
std::optional<std::uint32_t> key_of(std::string_view part) {
    if (part.size() == 1) {
        char c = part[0];
        if (c >= 'a' && c <= 'z')
            return XK_a + static_cast<std::uint32_t>(c - 'a');
        if (c >= '0' && c <= '9')
            return XK_0 + static_cast<std::uint32_t>(c - '0');
        return std::nullopt;
    }
    // A number out of range, such as 25 from "f25", falls through the remaining checks and ends as
    // no key.
    if (int n = numbered(part, "f"); n >= 1 && n <= 24)
        return XK_F1 + static_cast<std::uint32_t>(n - 1);
    if (int n = numbered(part, "numpad"); n >= 0 && n <= 9)
        return XK_KP_0 + static_cast<std::uint32_t>(n);
    for (const auto& key : kNamedKeys)
        if (key.name == part)
            return key.keysym;
    return std::nullopt;
}

} // namespace

// Each part before a '+' must be a modifier and the last one the key: "Ctrl+Alt+R" sets Ctrl, then
// Alt, then finds "r". A key alone is accepted, and a repeated modifier changes nothing.
Result<Shortcut> parse_shortcut(std::string_view text) {
    const std::string all = lower(text);
    std::string_view rest = all;
    Shortcut out;
    while (true) {
        auto plus = rest.find('+');
        std::string_view part = rest.substr(0, plus);
        if (plus == std::string_view::npos) {
            // Empty text and a trailing '+' leave an empty part here, which is no key.
            auto key = key_of(part);
            if (!key)
                return fail(std::string(kNotAShortcut));
            out.keysym = *key;
            return out;
        }
        if (part == "ctrl")
            out.modifiers |= Ctrl;
        else if (part == "alt")
            out.modifiers |= Alt;
        else if (part == "shift")
            out.modifiers |= Shift;
        else
            return fail(std::string(kNotAShortcut));
        rest.remove_prefix(plus + 1);
    }
}

std::string upper_first_character(std::string_view text) {
    // g_utf8_next_char() relies on valid UTF-8, so other text is returned unchanged.
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    auto first_len = static_cast<gssize>(g_utf8_next_char(text.data()) - text.data());
    // The upper-case form may differ in length, as "ß" becomes "SS", so a new string is built
    // instead of changing bytes in place.
    char* upper = g_utf8_strup(text.data(), first_len);
    std::string out = upper;
    g_free(upper);
    out.append(text.substr(static_cast<std::size_t>(first_len)));
    return out;
}

} // namespace vexlo::platform::desktop
