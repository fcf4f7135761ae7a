#pragma once
// The program's global shortcuts. Six are fixed and registered once at start-up; three are
// changeable (the clip shortcut, the snip shortcut and the Print Screen key) and follow their
// settings through set_shortcut, one slot each: at start-up and whenever one of those
// settings changes, never from publish.
//
//     register_fixed_shortcuts(app);       // the setup hook, main thread
//     update_shortcuts(app);               // the setup hook and apply_setting, main thread
//
// Everything here runs on the main thread.
// Handlers run once per press: releases and key repeats never run them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "platform/desktop/shortcuts.hpp"

namespace vexlo::app {

using ShortcutHandler = std::function<void(App& app)>;

// One changeable shortcut: the text it last registered, or after a failure without fallback
// the text it last tried. Changed only inside set_shortcut.
struct ShortcutSlot {
    std::optional<std::string> text;
};
extern ShortcutSlot CLIP_SHORTCUT, SNIP_SHORTCUT, PRINT_SCREEN_SHORTCUT;

// The wanted text could not be had. `previous` is present when the slot's earlier shortcut
// was registered again in its place.
struct ShortcutFailure {
    std::string wanted;
    std::optional<std::string> previous;
};

// Makes the slot hold `wanted` (none: nothing wanted), registering it with `handler` when it
// differs from the slot's text. An unchanged text costs one comparison and never reaches the
// service.
std::optional<ShortcutFailure> set_shortcut(App& app, ShortcutSlot& slot, std::optional<std::string> wanted,
                                            ShortcutHandler handler);

// Brings the changeable shortcuts in line with the settings: the clip shortcut (while clips
// are on), the snip shortcut and the Print Screen key (while snipPrintScreen is on). Failures
// become the view's texts, and a refused change of shortcut goes back to the one that works;
// the caller publishes. Takes the state lock itself, briefly, so never call it holding it.
// Does nothing when there is no shortcut service.
void update_shortcuts(App& app);

// The six fixed shortcuts; one that can't be had is logged and skipped. Main thread.
void register_fixed_shortcuts(App& app);

// The service's callback that runs `handler` on each press and ignores releases.
platform::desktop::ShortcutCallback shortcut_pressed_only(App& app, ShortcutHandler handler);

// Handlers of the fixed shortcuts. Main thread, without the state lock.
void pause_hotkey_callback(App& app);
void restart_hotkey_callback(App& app);
void draw_hotkey_callback(App& app);
void repeat_snip_hotkey_callback(App& app);
void hide_hotkey_callback(App& app);

} // namespace vexlo::app
