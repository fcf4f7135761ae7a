/*
 * Keeps the global shortcuts in step with the settings and holds what their presses run. For the
 * changeable ones, update_shortcuts copies the wanted texts under the state lock, lets go of it
 * and passes them through set_shortcut to change_slot, which talks to the service. A failure comes
 * back as a value and is written into the state under a second lock, and the settings file is
 * written after that. The fixed ones go straight to register_text and have no slot. The slots have
 * no lock of their own and rely on the main thread.
 */
#include "app/control/shortcuts.hpp"
#include "app/core/events.hpp"
#include "app/recording/clips.hpp"

#include <array>
#include <fmt/format.h>

#include "app/core/fixed_shortcuts.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "app/recording/drawing.hpp"
#include "app/recording/recording.hpp"
#include "app/snipping/snip_finish.hpp"
#include "app/snipping/snip_start.hpp"
#include "base/log.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

// change_slot knows the two snip slots by address, so pass these objects themselves: a copy would
// register without freezing the input.
ShortcutSlot CLIP_SHORTCUT, SNIP_SHORTCUT, PRINT_SCREEN_SHORTCUT;

namespace {

// What each fixed shortcut runs, in the order of its table.
constexpr std::array<void (*)(App&), kFixedShortcuts.size()> kFixedHandlers{
    toggle_recording,     pause_hotkey_callback,       restart_hotkey_callback,
    draw_hotkey_callback, repeat_snip_hotkey_callback, hide_hotkey_callback,
};

// A text that doesn't parse, a missing service and a refused key all come back as an error, so
// callers handle one kind of failure.
Result<void> register_text(App& app, std::string_view text, const ShortcutHandler& handler,
                           desktop::AtPress at_press = desktop::AtPress::Nothing) {
    auto shortcut = desktop::parse_shortcut(text);
    if (!shortcut)
        return fail(shortcut.error());
    auto* service = desktop::GlobalShortcuts::get();
    if (!service)
        return fail("Shortcuts aren't available.");
    return service->add(*shortcut, shortcut_pressed_only(app, handler), at_press);
}

void unregister_text(std::string_view text) {
    auto shortcut = desktop::parse_shortcut(text);
    auto* service = desktop::GlobalShortcuts::get();
    if (shortcut && service)
        (void)service->remove(*shortcut); // a failed removal changes nothing the user sees
}

// The old shortcut is given up before the new one is tried, and asked for again if that fails.
// With ctrl+alt+c held and ctrl+alt+x refused, the slot ends at ctrl+alt+c and the failure carries
// both. If ctrl+alt+c is now refused too, the slot ends at ctrl+alt+x, unregistered, and
// `previous` is empty.
std::optional<ShortcutFailure> change_slot(App& app, ShortcutSlot& slot, std::optional<std::string> wanted,
                                           const ShortcutHandler& handler) {
    // A snip's shortcut holds the mouse still at the key, so that a drag begun with it is the snip's.
    const auto at_press = &slot == &SNIP_SHORTCUT || &slot == &PRINT_SCREEN_SHORTCUT
                              ? desktop::AtPress::FreezeInput
                              : desktop::AtPress::Nothing;
    std::optional<std::string> taken = std::exchange(slot.text, std::nullopt);
    if (taken)
        unregister_text(*taken);
    if (!wanted)
        return std::nullopt;
    auto done = register_text(app, *wanted, handler, at_press);
    if (done) {
        slot.text = std::move(wanted);
        return std::nullopt;
    }
    log_text(fmt::format("couldn't register {}: {}", *wanted, done.error()));
    if (taken && register_text(app, *taken, handler, at_press)) {
        slot.text = taken;
        return ShortcutFailure{std::move(*wanted), std::move(taken)};
    }
    // Copied, not moved, as the failure below still needs the text. If the next change is refused
    // as well, this text is tried again as its fallback.
    slot.text = wanted;
    return ShortcutFailure{std::move(*wanted), std::nullopt};
}

std::string used_by_another_app(const ShortcutFailure& failure) {
    if (failure.previous)
        return fmt::format("{} is used by another app, so the shortcut is still {}.",
                           hotkey_label(failure.wanted), hotkey_label(*failure.previous));
    return fmt::format("{} is used by another app. Pick another shortcut.", hotkey_label(failure.wanted));
}

// A refused change goes back to the shortcut that works; returns whether `setting` changed, so
// that settings.json follows. The caller holds the state lock.
bool record_failure_locked(const ShortcutFailure& failure, std::optional<std::string>& error,
                           std::string& setting) {
    error = used_by_another_app(failure);
    if (!failure.previous)
        return false;
    // The setting now equals the slot's text again, so the next update_shortcuts finds nothing to
    // change.
    setting = *failure.previous;
    return true;
}

} // namespace

std::optional<ShortcutFailure> set_shortcut(App& app, ShortcutSlot& slot, std::optional<std::string> wanted,
                                            ShortcutHandler handler) {
    if (slot.text == wanted)
        return std::nullopt; // also when that text failed before: it is reported once
    return change_slot(app, slot, std::move(wanted), handler);
}

void update_shortcuts(App& app) {
    // Without this, each wanted shortcut would fail in register_text and be reported as used by
    // another app.
    if (!desktop::GlobalShortcuts::get())
        return;

    // Stays empty while clips are off, which makes set_shortcut give the key up.
    std::optional<std::string> clip;
    {
        auto st = app.state.lock();
        if (st->settings.clips)
            clip = st->settings.clipHotkey;
    }
    if (auto failure = set_shortcut(app, CLIP_SHORTCUT, std::move(clip), save_clip)) {
        SettingsCopy settings;
        {
            auto st = app.state.lock();
            // Copied under the lock that covers the change, so the copy holds the restored
            // shortcut; the write waits until the lock is released.
            if (record_failure_locked(*failure, st->clipHotkeyError, st->settings.clipHotkey))
                settings = app.settings_file.copy(st->settings);
        }
        app.settings_file.write(settings);
    }

    std::optional<std::string> snip, print_screen;
    {
        auto st = app.state.lock();
        snip = st->settings.snipHotkey;
        if (st->settings.snipPrintScreen)
            print_screen = "PrintScreen";
    }
    auto snip_failure = set_shortcut(app, SNIP_SHORTCUT, std::move(snip), snip_hotkey_callback);
    auto print_failure =
        set_shortcut(app, PRINT_SCREEN_SHORTCUT, std::move(print_screen), snip_hotkey_callback);
    // Both failures use snipHotkeyError and Print Screen's is set last, so its text stays if both
    // fail. Its slot only ever holds "PrintScreen" or nothing, so it has no earlier key to go back
    // to and its setting is left alone.
    if (snip_failure || print_failure) {
        SettingsCopy settings;
        {
            auto st = app.state.lock();
            if (snip_failure &&
                record_failure_locked(*snip_failure, st->snipHotkeyError, st->settings.snipHotkey))
                settings = app.settings_file.copy(st->settings);
            if (print_failure)
                st->snipHotkeyError = "Another app has the Print Screen key, so it doesn't snip.";
        }
        app.settings_file.write(settings);
    }
}

void register_fixed_shortcuts(App& app) {
    // `which` joins the two tables: Pause is 1, so ctrl+alt+p runs kFixedHandlers[1],
    // pause_hotkey_callback. A new order in the enum needs the same order in the handlers.
    for (const auto& fixed : kFixedShortcuts)
        if (auto done = register_text(app, fixed.keys, kFixedHandlers[static_cast<std::size_t>(fixed.which)]);
            !done)
            log_text(fmt::format("couldn't register {}: {}", fixed.label, done.error()));
}

desktop::ShortcutCallback shortcut_pressed_only(App& app, ShortcutHandler handler) {
    // The callback keeps a reference to the App, which must outlive the registration, and its own
    // copy of the handler.
    return [&app, handler = std::move(handler)](desktop::KeyState state) {
        if (state == desktop::KeyState::Pressed)
            handler(app);
    };
}

void pause_hotkey_callback(App& app) {
    // The lock lasts only for this statement, so set_paused runs without it. Recording asks for a
    // pause; any other phase, Paused included, asks for no pause.
    const bool recording = app.state.lock()->phase == Phase::Recording;
    set_paused(app, recording);
}

void restart_hotkey_callback(App& app) {
    const Phase phase = app.state.lock()->phase;
    // The bar asks first, as its own start-over button does; nothing is deleted here.
    if (phase == Phase::Recording || phase == Phase::Paused)
        emit(Event::Ask, "restart");
}

void draw_hotkey_callback(App& app) {
    set_drawing(app, DrawMode::Toggle);
}

void repeat_snip_hotkey_callback(App& app) {
    // The area is copied out so that neither start runs under the lock; with no area remembered,
    // the key starts an ordinary snip.
    const std::optional<SnipArea> area = app.state.lock()->settings.snipLastArea;
    if (area)
        start_repeat_snip(app, *area);
    else
        start_snip_now(app);
}

void hide_hotkey_callback(App& app) {
    bool shown;
    {
        auto st = app.state.lock();
        // A bar marked visible but hidden in the session counts as not shown, so the key brings it
        // up.
        shown = st->bar_visible && !st->bar_hidden_in_session;
    }
    if (shown)
        hide_bar(app);
    else
        show_bar(app);
}

} // namespace vexlo::app
