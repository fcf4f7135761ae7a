#pragma once
// The tray icon's menu: what it shows in each state (a pure function of the values the View
// is made from, so the tray and the pages always agree), and building it at start-up with the
// handler its choices go to.
//
//     build_tray(app, on_choice);                         // right after setup, main thread
//     TrayModel model = tray_model(tray_input(state));    // publish, under the state lock
//     apply_tray(model);                                  // publish, main thread
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_types.hpp"
#include "app/core/settings.hpp"
#include "base/result.hpp"
#include "platform/desktop/tray.hpp"

namespace vexlo::app {

// What the tray shows, read from the state as the View reads it.
struct TrayInput {
    Phase phase = Phase::Idle;
    bool clips_on = false;                    // a clips ring runs
    std::optional<std::string> clips_error;   // while clips are on
    std::optional<std::string> clip_note;     // one line on the last clip
    std::optional<std::string> update_ready;  // the version waiting to be installed
    bool update_installing = false;           // an install runs
    std::string clip_shortcut, snip_shortcut; // the settings' keys: "ctrl+alt+c"
    std::uint32_t clip_seconds = 0;
    bool clips = false, mic = false, system = false, camera = false;
};

// Everything of the tray that follows the state.
struct TrayModel {
    platform::desktop::TrayPicture picture = platform::desktop::TrayPicture::Ready;
    std::string title; // "Vexlo · " and the state: the icon's tooltip
    platform::desktop::TrayText record, save_clip, snip, update; // item texts
    bool save_clip_enabled = false, update_enabled = true;
    bool clips = false, mic = false, system = false, camera = false; // check marks
    bool operator==(const TrayModel&) const = default;
};

// The caller holds the state lock.
TrayInput tray_input(const AppState& state);
TrayModel tray_model(const TrayInput& input);

// The menu as it is built, from the settings: ids, kinds, texts, checks, enabled states.
std::vector<platform::desktop::TrayEntry> tray_entries(const Settings& settings);

// "Vexlo · Ready", the title the icon starts with.
std::string tray_ready_tooltip();

// Builds the icon and its menu, and hands publish the tray's step; each choice goes to
// `on_choice` with the entry's id, on the main thread without the state lock. Main thread.
[[nodiscard]] Result<void> build_tray(App& app, std::function<void(std::string_view id)> on_choice);

// Brings the built tray in line with `model`; nothing before build_tray. Main thread.
void apply_tray(const TrayModel& model);

} // namespace vexlo::app
