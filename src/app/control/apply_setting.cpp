#include "app/control/apply_setting.hpp"
#include "app/recording/clips.hpp"

#include <algorithm>
#include <array>

#include "app/control/shortcuts.hpp"
#include "app/core/publish.hpp"
#include "app/core/windows.hpp"
#include "app/desktop/bar.hpp"
#include "app/recording/inlay.hpp"
#include "app/recording/recording.hpp"
#include "engine/gpu.hpp"
#include "platform/desktop/events.hpp"

namespace vexlo::app {

namespace {

// The settings the running clips ring was started with: changing one restarts it.
constexpr std::array<std::string_view, 7> kClipsRingKeys{
    "clipSeconds", "clipScreen", "clipFps", "clipMic", "clipFileSize", "clipResolution", "micDevice"};

} // namespace

Result<void> apply_setting(App& app, std::string_view key, const nlohmann::json& value) {
    std::optional<std::optional<std::string>> switch_mic; // the device, when the mic must be added
    // The clips screen must name something that can be captured now (null means the primary).
    if (key == "clipScreen" && value.is_string() && !resolve_clips_source(value.get<std::string>()))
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
        if (key == "clips") {
            st->clipsError.reset();
            st->clipHotkeyError.reset();
            st->clips_starting = false;
            st->clips_retried = false;
            st->clips_hide_bar_at.reset();
            if (st->settings.clips)
                st->clips_hide_bar_at = std::chrono::steady_clock::now() + kClipsHideBarDelay;
        } else if (key == "clipHotkey") {
            st->clipHotkeyError.reset();
        } else if (key == "snipHotkey" || key == "snipPrintScreen") {
            st->snipHotkeyError.reset();
        }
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

    // Side effects, outside the lock.
    if (key == "size" || key == "corner")
        place_bubble(app);
    if (key == "inlaySize" || key == "inlayCorner")
        place_inlay(app);
    if (key == "snipMode")
        platform::desktop::emit_all("snip-mode", value);
    app.autostart_file.write(autostart);

    const bool clips = app.state.lock()->settings.clips;
    if (key == "clips" && clips) {
        start_clips(app);
        hide_bar_later(app); // once the ring runs, clips keep running in the tray
    } else if (key == "clips") {
        stop_clips(app);
    } else if (clips &&
               std::find(kClipsRingKeys.begin(), kClipsRingKeys.end(), key) != kClipsRingKeys.end()) {
        restart_clips(app);
    }
    publish(app);
    return {};
}

} // namespace vexlo::app
