#pragma once
// Capturing a new clip or snip shortcut from the bar's menus: the program takes the whole
// keyboard, so the key combination the user presses reaches no other program and fires no
// shortcut (the current one included), and reads each key by its place on the keyboard.
// Each step is told to the bar as the event "shortcut-capture" {key, state, text}:
//   "refused"    keep waiting: the combination can't be a shortcut
//   "done"       `text` was handed to the capture's store, which keeps it in the setting `key`
//   "cancelled"  Esc, or the time ran out
// Everything here runs on the main thread.
#include <functional>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "base/result.hpp"
#include "platform/desktop/key_capture.hpp"

namespace vexlo::app {

// What one key press means to a capture.
struct CaptureStep {
    enum class Kind { Wait, Cancel, Refuse, Done } kind = Kind::Wait;
    std::string text; // Done: "ctrl+alt+c"
};

// Esc cancels; a modifier alone waits for the rest; a letter, a digit, F1 to F24, a numpad
// digit, Space, Insert, Home, End, PageUp, PageDown, Pause or ScrollLock, held with Ctrl or Alt
// (an F key also without) and without Super, is written "ctrl+alt+shift+key" (those held);
// anything else is refused.
CaptureStep capture_step(const platform::desktop::PressedKey& press);

// What a capture does with the keys pressed: stores them in the setting `key`, as the command
// "set" would. Handed in by the command that starts the capture.
using StoreShortcut = std::function<void(App& app, std::string_view key, std::string_view keys)>;

// Starts capturing for the setting `key` ("clipHotkey" or "snipHotkey"), ending a capture
// that runs; the keys pressed go to `store`. Fails for another key or when the keyboard can't
// be taken.
[[nodiscard]] Result<void> start_shortcut_capture(App& app, std::string_view key, StoreShortcut store);

// Ends a running capture without storing anything and without an event.
void end_shortcut_capture();

} // namespace vexlo::app
