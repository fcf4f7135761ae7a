/*
 * Applies one changed setting in two stages. Under the state lock it stores the value, clears what
 * the old setting left behind and takes copies for the files; once the lock is released it writes
 * those copies and brings shortcuts, windows and clips into line. The reactions listed for the key
 * pick which steps run, and publish comes last.
 */
#include "app/control/apply_setting.hpp"
#include "app/recording/clips.hpp"

#include "app/control/shortcuts.hpp"
#include "app/core/events.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/desktop/bar.hpp"
#include "app/recording/inlay.hpp"
#include "app/recording/recording.hpp"
#include "engine/gpu.hpp"

namespace vexlo::app {

Result<void> apply_setting(App& app, std::string_view key, const nlohmann::json& value) {
    const auto [reacting, check] = reactions_of(key);
    std::optional<std::optional<std::string>> switch_mic; // the device, when the mic must be added
    // An unresolved source ends here as a success, before the lock is taken, so the stored setting
    // and the files stay as they were.
    if (check == SettingCheck::Capturable && value.is_string() &&
        !resolve_clips_source(value.get<std::string>()))
        return {};
    SettingsCopy settings;
    NewestWrite<bool>::Copy autostart;
    {
        auto st = app.state.lock();
        auto stored = set_setting(st->settings, key, value);
        if (!stored)
            return fail(stored.error());
        if (!*stored)
            return {};
        engine::set_preferred_gpu(st->settings.gpu);
        st->live_flags.store(st->settings);
        // Turning clips on and turning them off both clear the old errors and the retry mark; the
        // deadline for hiding the bar is set anew just when clips are now on.
        if (reacts(reacting, Reacts::ClipsOnOff)) {
            st->clipsError.reset();
            st->clipHotkeyError.reset();
            st->clips_starting = false;
            st->clips_retried = false;
            st->clips_hide_bar_at.reset();
            if (st->bar_until_tray == AppState::BarForTray::Clips)
                st->bar_until_tray = AppState::BarForTray::No; // only clips would have taken the bar
            if (st->settings.clips)
                st->clips_hide_bar_at = std::chrono::steady_clock::now() + kClipsHideBarDelay;
        }
        if (reacts(reacting, Reacts::Camera) && !st->settings.camera && st->error &&
            st->error->ends_with(kBubbleLeftOut))
            st->error.reset();
        if (reacts(reacting, Reacts::ClipShortcut))
            st->clipHotkeyError.reset();
        if (reacts(reacting, Reacts::SnipShortcut))
            st->snipHotkeyError.reset();
        if (reacts(reacting, Reacts::Mic) && st->settings.mic && st->recording_session &&
            !session_has_mic(*st))
            switch_mic = st->settings.micDevice;
        // Copied under the lock so that it matches what was just stored; write is called after the
        // lock is released.
        settings = app.settings_file.copy(st->settings);
        if (reacts(reacting, Reacts::Autostart))
            autostart = app.autostart_file.copy(st->settings.startWithWindows);
    }
    app.settings_file.write(settings);
    // This tests the outer optional: a filled one holding no device still starts the switch.
    if (switch_mic)
        start_mic_switch(app, *switch_mic);
    if (reacts(reacting, Reacts::Shortcuts))
        update_shortcuts(app);

    // Side effects, outside the lock.
    if (reacts(reacting, Reacts::Bubble))
        place_bubble(app);
    if (reacts(reacting, Reacts::Inlay))
        place_inlay(app);
    if (reacts(reacting, Reacts::SnipMode))
        emit(Event::SnipMode, value);
    app.autostart_file.write(autostart);

    // The guard is a temporary that goes at the end of this statement, so the clips calls below
    // run without this lock.
    const bool clips = app.state.lock()->settings.clips;
    if (reacts(reacting, Reacts::ClipsOnOff) && clips) {
        start_clips(app);
        hide_bar_later(app); // once the ring runs, clips keep running in the tray
    } else if (reacts(reacting, Reacts::ClipsOnOff)) {
        stop_clips(app);
    } else if (clips && reacts(reacting, Reacts::ClipsRing)) {
        restart_clips(app);
    }
    publish(app);
    return {};
}

} // namespace vexlo::app
