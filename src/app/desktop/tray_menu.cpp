#include "app/desktop/tray_menu.hpp"

#include <array>
#include <fmt/format.h>
#include <utility>

#include "app/control/actions.hpp"
#include "app/control/shortcuts.hpp"
#include "app/core/publish.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using Entry = desktop::TrayEntry;
using Kind = desktop::TrayEntry::Kind;

namespace {

constexpr std::string_view kRecordShortcut = "Ctrl+Alt+R";
constexpr std::string_view kShowShortcut = "Ctrl+Alt+H";

// Main thread only: the tray once built, and what it shows.
desktop::Tray* g_tray = nullptr;
std::optional<TrayModel> g_shown;

std::string with_shortcut(std::string_view label, std::string_view shortcut) {
    return fmt::format("{}\t{}", label, shortcut);
}

std::optional<std::string> optional_text(const nlohmann::ordered_json& view, const char* key) {
    auto it = view.find(key);
    if (it == view.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string text_of(const nlohmann::ordered_json& view, const char* key) {
    return optional_text(view, key).value_or("");
}

bool flag_of(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// "30 s", "1 min", "2 min", "5 min".
std::string clip_length(std::uint64_t seconds) {
    return seconds >= 60 ? fmt::format("{} min", seconds / 60) : fmt::format("{} s", seconds);
}

// The action of the one action table (actions.cpp) that each menu item runs. The ids are the
// menu's own: publish changes an item's text or mark through them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kItemActions{{
    {"show", "show"},
    {"record", "toggleRecording"},
    {"saveClip", "saveClip"},
    {"clips", "toggleClips"},
    {"snip", "snipNow"},
    {"snipIn5", "snipIn5"},
    {"mic", "toggleMic"},
    {"system", "toggleSystemAudio"},
    {"camera", "toggleCamera"},
    {"folder", "openFolder"},
    {"clipsFolder", "openClipsFolder"},
    {"snipsFolder", "openSnipsFolder"},
    {"update", "update"},
    {"quit", "quit"},
}};

} // namespace

std::string tray_ready_tooltip() {
    return fmt::format("{} · Ready", kShortName);
}

TrayModel tray_model(const nlohmann::ordered_json& view, const std::optional<std::string>& clip_note) {
    static const nlohmann::ordered_json kNone = nlohmann::ordered_json::object();
    const auto settings_it = view.find("settings");
    const auto& settings = settings_it != view.end() && settings_it->is_object() ? *settings_it : kNone;

    const std::string phase = text_of(view, "phase");
    const bool session = phase == "countdown" || phase == "recording" || phase == "paused";
    const bool clips_on = flag_of(view, "clipsOn");
    const std::string clip_hotkey = text_of(view, "clipHotkey");

    TrayModel model;
    std::string state;
    if (phase == "countdown" || phase == "recording") {
        model.picture = desktop::TrayPicture::Recording;
        state = phase == "countdown" ? "Starting" : "Recording";
    } else if (phase == "paused") {
        model.picture = desktop::TrayPicture::Paused;
        state = "Paused";
    } else {
        const auto clips_error = optional_text(view, "clipsError");
        model.picture = clips_on ? desktop::TrayPicture::Clips : desktop::TrayPicture::Ready;
        if (clips_error)
            state = *clips_error;
        else if (!clips_on)
            state = "Ready";
        else {
            auto seconds_it = settings.find("clipSeconds");
            std::uint64_t seconds = seconds_it != settings.end() && seconds_it->is_number_unsigned()
                                        ? seconds_it->get<std::uint64_t>()
                                        : 0;
            state = fmt::format("Clips on · {} saves the last {}", clip_hotkey, clip_length(seconds));
            // The note on the last clip goes under the sentence, on a line of its own.
            if (clip_note)
                state += "\n" + *clip_note;
        }
    }
    model.title = fmt::format("{} · {}", kShortName, state);

    model.record = with_shortcut(session ? "Stop and save" : "Start recording", kRecordShortcut);
    model.save_clip = with_shortcut("Save clip", clip_hotkey);
    model.save_clip_enabled = phase == "idle" && clips_on;
    model.snip = with_shortcut("Snip", text_of(view, "snipHotkey"));
    const auto update = optional_text(view, "updateReady");
    model.update = update ? "Restart to update to " + *update : "Check for updates";
    model.clips = flag_of(settings, "clips");
    model.mic = flag_of(settings, "mic");
    model.system = flag_of(settings, "systemAudio");
    model.camera = flag_of(settings, "camera");
    return model;
}

std::vector<Entry> tray_entries(const Settings& s) {
    return {
        // The icon has no left click here, so showing the bar comes first in the menu.
        {Kind::Item, "show", with_shortcut("Show controls", kShowShortcut)},
        {Kind::Item, "record", with_shortcut("Start recording", kRecordShortcut)},
        {Kind::Item, "saveClip", with_shortcut("Save clip", hotkey_label(s.clipHotkey)), false},
        {Kind::Check, "clips", "Clips", true, s.clips},
        {Kind::Item, "snip", with_shortcut("Snip", hotkey_label(s.snipHotkey))},
        {Kind::Item, "snipIn5", "Snip in 5 s"},
        {Kind::Separator},
        {Kind::Check, "mic", "Microphone", true, s.mic},
        {Kind::Check, "system", "System audio", true, s.systemAudio},
        {Kind::Check, "camera", "Camera bubble", true, s.camera},
        {Kind::Separator},
        {Kind::Item, "folder", "Open recordings folder"},
        {Kind::Item, "clipsFolder", "Open clips folder"},
        {Kind::Item, "snipsFolder", "Open snips folder"},
        {Kind::Separator},
        {Kind::Item, "update", "Check for updates"},
        {Kind::Item, "quit", fmt::format("Quit {}", kShortName)},
    };
}

Result<void> build_tray(App& app) {
    const Settings settings = app.state.lock()->settings;
    auto run = runtime_dir();
    if (!run)
        return fail(run.error());
    const auto entries = tray_entries(settings);
    auto tray = desktop::Tray::create({
        .id = "tray",
        .picture_dir = *run / fmt::format("{}-tray", kIdentifier),
        .entries = entries,
        .picture = desktop::TrayPicture::Ready,
        .title = tray_ready_tooltip(),
        .on_choice = [&app](std::string_view id) { on_tray_menu(app, id); },
        .on_shown_changed = [&app] { publish(app); },
    });
    if (!tray)
        return fail(tray.error());
    g_tray = *tray;
    g_shown.reset();
    return {};
}

void apply_tray(const TrayModel& model) {
    if (!g_tray || g_shown == model)
        return;
    g_shown = model;
    g_tray->set_picture(model.picture);
    g_tray->set_title(model.title);
    g_tray->set_text("saveClip", model.save_clip);
    g_tray->set_enabled("saveClip", model.save_clip_enabled);
    g_tray->set_checked("clips", model.clips);
    g_tray->set_text("snip", model.snip);
    g_tray->set_text("update", model.update);
    g_tray->set_text("record", model.record);
    g_tray->set_checked("mic", model.mic);
    g_tray->set_checked("system", model.system);
    g_tray->set_checked("camera", model.camera);
}

void on_tray_menu(App& app, std::string_view id) {
    for (const auto& [item, action] : kItemActions)
        if (item == id)
            // No page waits on a tray item: a failure goes to the log.
            return run_action(app, action, std::nullopt, [action](Result<nlohmann::json> done) {
                if (!done)
                    log_line("tray", "{}: {}", action, done.error());
            });
}

} // namespace vexlo::app
