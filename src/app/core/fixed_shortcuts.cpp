/*
 * Checks at compile time that the shortcut table follows its enum, and turns registered keys into
 * shown labels.
 */
#include "app/core/fixed_shortcuts.hpp"

#include "platform/desktop/shortcuts.hpp"

namespace vexlo::app {

static_assert([] {
    for (std::size_t i = 0; i < kFixedShortcuts.size(); ++i)
        if (static_cast<std::size_t>(kFixedShortcuts[i].which) != i)
            return false;
    return true;
}());

std::string hotkey_label(std::string_view shortcut) {
    std::string out;
    while (true) {
        auto plus = shortcut.find('+');
        // For the last part `plus` is npos, and substr then takes all that remains.
        out += platform::desktop::upper_first_character(shortcut.substr(0, plus));
        if (plus == std::string_view::npos)
            return out;
        out += '+';
        shortcut.remove_prefix(plus + 1);
    }
}

} // namespace vexlo::app
