/*
 * Applies one changed setting to the running program and to disk. Under the state lock it changes
 * the settings, clears errors the change makes stale and takes copies. With the lock released it
 * writes those copies, runs the side effects for that key and publishes.
 */
#include "app/apply_setting.hpp"

#include "app/inlay.hpp"
#include "app/publish.hpp"
#include "app/recording.hpp"
#include "app/shortcuts.hpp"
#include "app/windows.hpp"
#include "engine/gpu.hpp"
#include "platform/desktop/events.hpp"

namespace vexlo::app {

void apply_setting(App& app, std::string_view key, const nlohmann::json& value) {
    // The outer optional says whether to switch, the inner one names the device; an empty inner
    // one still starts the switch.
    std::optional<std::optional<std::string>> switch_mic; // the device, when the mic must be added
    SettingsCopy settings;
    NewestWrite<bool>::Copy autostart;
    {
        auto st = app.state.lock();
        // A refused change returns here, before anything is written or published.
        if (!set_setting(st->settings, key, value))
            return;
        engine::set_preferred_gpu(st->settings.gpu);
        // Stored under the same lock, so two concurrent calls can't leave flags from the older
        // settings.
        st->live_flags.store(st->settings);
        if (key == "clips") {
            st->clipsError.reset();
            st->clipHotkeyError.reset();
            st->clips_starting = false;
            st->clips_retried = false;
        } else if (key == "clipHotkey") {
            st->clipHotkeyError.reset();
        } else if (key == "snipHotkey" || key == "snipPrintScreen") {
            st->snipHotkeyError.reset();
        }
        // Turning the mic off, or on when the session already has one, starts no switch.
        if (key == "mic" && st->settings.mic && st->recording_session && !session_has_mic(*st))
            switch_mic = st->settings.micDevice;
        settings = app.settings_file.copy(st->settings);
        if (key == "snipPrintScreen" || key == "startWithWindows")
            autostart = app.autostart_file.copy(st->settings.startWithWindows);
    }
    app.settings_file.write(settings);
    if (switch_mic)
        start_mic_switch(app, *switch_mic);
    if (key == "clips" || key == "clipHotkey" || key == "snipHotkey" || key == "snipPrintScreen")
        update_shortcuts(app);

    // Side effects, outside the lock. The bubble and inlay placement, the microphone switch
    // and the clips ring follow here as those parts arrive.
    if (key == "size" || key == "corner")
        place_bubble(app);
    if (key == "inlaySize" || key == "inlayCorner")
        place_inlay(app);
    if (key == "snipMode")
        platform::desktop::emit_all("snip-mode", value);
    app.autostart_file.write(autostart);
    publish(app);
}

} // namespace vexlo::app
