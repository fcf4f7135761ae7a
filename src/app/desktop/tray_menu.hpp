#pragma once
// The tray icon's menu: what it shows in each state (a pure function of the View, so the tray
// and the pages always agree), building it at start-up, and which action each entry runs.
//
//     build_tray(app);                                      // the setup hook, main thread
//     TrayModel model = tray_model(view, state.clip_note);  // publish, under the state lock
//     apply_tray(model);                                    // publish, main thread
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/state.hpp"
#include "base/result.hpp"
#include "platform/desktop/tray.hpp"

namespace vexlo::app {

// Everything of the tray that follows the state.
struct TrayModel {
    platform::desktop::TrayPicture picture = platform::desktop::TrayPicture::Ready;
    std::string title;                           // "Vexlo · " and the state: the icon's tooltip
    std::string record, save_clip, snip, update; // item texts
    bool save_clip_enabled = false;
    bool clips = false, mic = false, system = false, camera = false; // check marks
    bool operator==(const TrayModel&) const = default;
};

// From a View made by build_view, and the note on the last clip.
TrayModel tray_model(const nlohmann::ordered_json& view, const std::optional<std::string>& clip_note);

// The menu as it is built, from the settings: ids, kinds, texts, checks, enabled states.
std::vector<platform::desktop::TrayEntry> tray_entries(const Settings& settings);

// "Vexlo · Ready", the title the icon starts with.
std::string tray_ready_tooltip();

// Builds the icon and its menu; choices go to on_tray_menu. Main thread.
[[nodiscard]] Result<void> build_tray(App& app);

// Brings the built tray in line with `model`; nothing before build_tray. Main thread.
void apply_tray(const TrayModel& model);

// Runs the action (actions.cpp) of the menu entry `id`; an unknown id changes nothing. Main
// thread, without the state lock.
void on_tray_menu(App& app, std::string_view id);

} // namespace vexlo::app
