#pragma once
// The six fixed global shortcuts, written once: the keys registered at start-up and the labels
// the View, the tray and the log show for them. Their handlers are the shortcuts' own
// (control/shortcuts.cpp).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo::app {

enum class Fixed { Record, Pause, Restart, Draw, RepeatSnip, Show };

struct FixedShortcut {
    Fixed which;
    std::string_view keys;  // as registered and as a tray item's shortcut: "ctrl+alt+r"
    std::string_view label; // as shown: "Ctrl+Alt+R", hotkey_label of `keys`
};

inline constexpr std::array<FixedShortcut, 6> kFixedShortcuts{{
    {Fixed::Record, "ctrl+alt+r", "Ctrl+Alt+R"},
    {Fixed::Pause, "ctrl+alt+p", "Ctrl+Alt+P"},
    {Fixed::Restart, "ctrl+alt+shift+r", "Ctrl+Alt+Shift+R"},
    {Fixed::Draw, "ctrl+alt+d", "Ctrl+Alt+D"},
    {Fixed::RepeatSnip, "ctrl+alt+shift+s", "Ctrl+Alt+Shift+S"},
    {Fixed::Show, "ctrl+alt+h", "Ctrl+Alt+H"},
}};

// The row of `which`; the rows stand in the order of the enum.
constexpr const FixedShortcut& fixed_shortcut(Fixed which) {
    return kFixedShortcuts[static_cast<std::size_t>(which)];
}

// "ctrl+alt+c" → "Ctrl+Alt+C": each "+"-separated part with its first character in upper
// case (the full Unicode mapping), the rest unchanged. Any thread.
std::string hotkey_label(std::string_view shortcut);

} // namespace vexlo::app
