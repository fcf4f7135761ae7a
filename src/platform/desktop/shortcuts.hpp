#pragma once
// System-wide keyboard shortcuts on X11: the key is grabbed on the root window, so it reaches
// us while another program has the focus.
//
//     auto keys = parse_shortcut("ctrl+alt+r");
//     if (!keys) ...                                   // a sentence: the text isn't a shortcut
//     auto* service = GlobalShortcuts::get();          // null unless the plugin started it
//     auto done = service->add(*keys, [](KeyState state) { ... });
//     if (!done) ...                                   // e.g. another program holds the key
//
// The service is called on the main thread, and calls its callbacks there. Two threads of its
// own read its connection ("shortcut-reader") and let the mouse and keyboard go when the main
// thread can't ("shortcut-guard"); its owner's destroying it stops and joins them. A held key
// reports one Pressed and, when let go, one Released: the keyboard's autorepeat never reaches a
// callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/x11/input_hold.hpp"

namespace vexlo::platform::desktop {

enum class KeyState { Pressed, Released };

enum Modifier : std::uint8_t { Ctrl = 1, Alt = 2, Shift = 4 };

struct Shortcut {
    std::uint8_t modifiers = 0; // Modifier bits
    std::uint32_t keysym = 0;   // the X keysym of the key
    bool operator==(const Shortcut&) const = default;
};

// "ctrl+alt+shift+r" style texts: modifiers ctrl, alt and shift, then one key: a letter, a
// digit, f1 to f24, numpad0 to numpad9, space, insert, home, end, pageup, pagedown, pause,
// scrolllock or printscreen. Letter case does not matter. Pure.
[[nodiscard]] Result<Shortcut> parse_shortcut(std::string_view text);

// `text` with its first character in upper case by the full Unicode mapping, which may give
// more than one character ("ß" gives "SS"); the rest is unchanged. A text that isn't valid
// UTF-8 comes back as it is. Pure: shortcut labels are made of it.
std::string upper_first_character(std::string_view text);

using ShortcutCallback = std::function<void(KeyState state)>;

// What the server does the instant the key is pressed, before the callback runs.
enum class AtPress {
    Nothing,
    // A thread of the service's own takes the mouse and keyboard the instant the key comes,
    // whatever the main thread is doing, and keeps what comes for a callback that calls
    // hold_input(): it gets every press, move and key made after the key, where it was made; the
    // key's own release included, which would otherwise end the key's grab. A callback that
    // doesn't hold lets them go as it returns. A main thread stuck for 2 s, before or in the
    // callback or while holding, has them let go by that thread, as does a hold older than
    // x11::kHoldLimit and Escape: the desktop never stays taken with the program.
    FreezeInput,
};

class GlobalShortcuts {
  public:
    // Starts the service on a display connection of its own, watched by the main loop: called
    // once by the application builder's plugin (and by tests), which owns it; null when one runs
    // already. Without a display the service still exists and every add() fails. Main thread, as
    // is destroying it, which lets every key go.
    [[nodiscard]] static std::unique_ptr<GlobalShortcuts> start();
    // The running service, or null when none was started or it was destroyed. Main thread.
    static GlobalShortcuts* get();
    // Ends the service, for the end of the program (app::end_app) or of a test: its grabs and
    // threads end with it, before anything they use goes; get() is null from then on. Main thread.
    static void end();

    // Grabs the key combination whatever the state of NumLock, CapsLock and ScrollLock, and
    // calls `callback` on its presses and releases. Fails when another program holds it, when
    // it is added already, or when the keyboard has no such key. Grabs follow keyboard-map
    // changes by themselves.
    [[nodiscard]] Result<void> add(const Shortcut& shortcut, ShortcutCallback callback,
                                   AtPress at_press = AtPress::Nothing);
    // Lets the combination go and drops its callback. Fails when it was not added.
    [[nodiscard]] Result<void> remove(const Shortcut& shortcut);

    // From the Pressed callback of a shortcut added with AtPress::FreezeInput: takes the mouse
    // and keyboard on this service's connection, so that nothing made since the key reaches
    // another window, and records what comes until end_hold(). They are let go by themselves
    // x11::kHoldLimit after the key, and at once at Escape, which calls `on_escape` (on any
    // thread, or here when Escape came already). False (nothing is held) outside such a callback,
    // off the main thread, or when another program holds the mouse. Any thread.
    [[nodiscard]] bool hold_input(std::function<void()> on_escape = {});
    // Lets go of what hold_input() took and answers what came meanwhile, oldest first; nothing
    // when nothing is held. Main thread.
    std::vector<x11::HeldInput> end_hold();

    struct Impl;
    ~GlobalShortcuts();

  private:
    GlobalShortcuts();
    std::unique_ptr<Impl> m_impl;
};

} // namespace vexlo::platform::desktop
