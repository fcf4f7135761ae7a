/*
 * Turns the program's state into the tray icon's picture, tooltip and menu. Building the tray
 * creates the menu from the settings and registers a publish step. That step works in two halves:
 * under the state lock it reduces the state to a plain model, and the function it returns later
 * applies that model to the tray. The last applied model is remembered, so a publish that changes
 * nothing visible leaves the tray alone.
 */
#include "app/desktop/tray_menu.hpp"

#include <fmt/format.h>
#include <utility>

#include "app/core/fixed_shortcuts.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "base/identity.hpp"
#include "base/paths.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using Entry = desktop::TrayEntry;
using EntryKind = desktop::TrayEntry::Kind;

namespace {

// Main thread only: the tray once built, and what it shows.
desktop::Tray* g_tray = nullptr;
// Empty means nothing has been applied to this tray yet, so the next model is sent in full.
std::optional<TrayModel> g_shown;

// A setting's shortcut as an item's: none when it is empty.
std::optional<std::string> keys_of(const std::string& shortcut) {
    return shortcut.empty() ? std::nullopt : std::optional(shortcut);
}

std::string fixed_keys(Fixed which) {
    return std::string(fixed_shortcut(which).keys);
}

// "30 s", "1 min", "2 min", "5 min".
std::string clip_length(std::uint64_t seconds) {
    // Whole minutes only, rounded down: 30 gives "30 s", 60 gives "1 min" and 90 would also give
    // "1 min".
    return seconds >= 60 ? fmt::format("{} min", seconds / 60) : fmt::format("{} s", seconds);
}

} // namespace

std::string tray_ready_tooltip() {
    return fmt::format("{} · Ready", kShortName);
}

// Copies the values out, so the result stays usable after the state lock is released. A clips
// error left over from earlier is dropped once the clips setting is off.
TrayInput tray_input(const AppState& state) {
    const Settings& s = state.settings;
    return {
        .phase = state.phase,
        .clips_on = state.clips_session.has_value(),
        .clips_error = s.clips ? state.clipsError : std::nullopt,
        .clip_note = state.clip_note,
        .update_ready =
            state.pending_update ? std::optional(state.pending_update->release.version) : std::nullopt,
        .update_installing = state.update_installing,
        .clip_shortcut = s.clipHotkey,
        .snip_shortcut = s.snipHotkey,
        .clip_seconds = s.clipSeconds,
        .clips = s.clips,
        .mic = s.mic,
        .system = s.systemAudio,
        .camera = s.camera,
    };
}

TrayModel tray_model(const TrayInput& in) {
    // These are the phases in which the record item offers to stop; in any other phase it offers
    // to start.
    const bool session =
        in.phase == Phase::Countdown || in.phase == Phase::Recording || in.phase == Phase::Paused;
    const std::string clip_label = hotkey_label(in.clip_shortcut);

    TrayModel model;
    std::string state;
    if (in.phase == Phase::Countdown || in.phase == Phase::Recording) {
        model.picture = desktop::TrayPicture::Recording;
        state = in.phase == Phase::Countdown ? "Starting" : "Recording";
    } else if (in.phase == Phase::Paused) {
        model.picture = desktop::TrayPicture::Paused;
        state = "Paused";
    } else {
        // Reached in every phase but the three above. The picture follows the running ring alone,
        // so an error changes the words but not the picture.
        model.picture = in.clips_on ? desktop::TrayPicture::Clips : desktop::TrayPicture::Ready;
        // An error comes before the other sentences, even while a ring runs, and the note on the
        // last clip is then left out.
        if (in.clips_error)
            state = *in.clips_error;
        else if (!in.clips_on)
            state = "Ready";
        else {
            state = fmt::format("Clips on · {} saves the last {}", clip_label, clip_length(in.clip_seconds));
            // The note on the last clip goes under the sentence, on a line of its own.
            if (in.clip_note)
                state += "\n" + *in.clip_note;
        }
    }
    model.title = fmt::format("{} · {}", kShortName, state);

    model.record = {session ? "Stop and save" : "Start recording", fixed_keys(Fixed::Record)};
    model.save_clip = {"Save clip", keys_of(in.clip_shortcut)};
    // Needs a running ring, not just the setting: with `clips` on but no ring the check mark shows
    // and this item stays grey.
    model.save_clip_enabled = in.phase == Phase::Idle && in.clips_on;
    model.snip = {"Snip", keys_of(in.snip_shortcut)};
    // A running install comes first, then a waiting version; the same item serves all three texts.
    model.update = {in.update_installing ? "Installing the update…"
                    : in.update_ready    ? "Restart to update to " + *in.update_ready
                                         : "Check for updates"};
    model.update_enabled = !in.update_installing;
    model.clips = in.clips;
    model.mic = in.mic;
    model.system = in.system;
    model.camera = in.camera;
    return model;
}

// The ids are what apply_tray addresses and what on_choice receives, so a renamed id must change
// in those places too. Texts and checks here are starting values; entries apply_tray doesn't name,
// such as "snipIn5" and the folders, keep them.
std::vector<Entry> tray_entries(const Settings& s) {
    return {
        // The icon has no left click here, so showing the bar comes first in the menu.
        {EntryKind::Item, "show", {"Show controls", fixed_keys(Fixed::Show)}},
        {EntryKind::Item, "record", {"Start recording", fixed_keys(Fixed::Record)}},
        {EntryKind::Item, "saveClip", {"Save clip", keys_of(s.clipHotkey)}, false},
        {EntryKind::Check, "clips", {"Clips"}, true, s.clips},
        {EntryKind::Item, "snip", {"Snip", keys_of(s.snipHotkey)}},
        {EntryKind::Item, "snipIn5", {"Snip in 5 s"}},
        {EntryKind::Separator},
        {EntryKind::Check, "mic", {"Microphone"}, true, s.mic},
        {EntryKind::Check, "system", {"System audio"}, true, s.systemAudio},
        {EntryKind::Check, "camera", {"Camera bubble"}, true, s.camera},
        {EntryKind::Separator},
        {EntryKind::Item, "folder", {"Open recordings folder"}},
        {EntryKind::Item, "clipsFolder", {"Open clips folder"}},
        {EntryKind::Item, "snipsFolder", {"Open snips folder"}},
        {EntryKind::Separator},
        {EntryKind::Item, "update", {"Check for updates"}},
        {EntryKind::Item, "quit", {fmt::format("Quit {}", kShortName)}},
    };
}

Result<void> build_tray(App& app, std::function<void(std::string_view id)> on_choice) {
    // The lock lasts only for this statement, so the tray is created without it.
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
        .on_choice = std::move(on_choice),
        .on_shown_changed =
            [&app] {
                // Called when the icon starts or stops being shown. The bar is looked at after the
                // publish, as one kept only for want of a tray may now close.
                publish(app);
                bar_tray_changed(app);
            },
    });
    if (!tray)
        return fail(tray.error());
    g_tray = *tray;
    // Forgets what an earlier tray showed; otherwise an equal model would be skipped and the new
    // menu would keep its starting values.
    g_shown.reset();
    // The outer function reads the state and the inner one owns its model, so applying it needs no
    // lock and can't see a half-changed state.
    app.state.lock()->publish_targets.tray = [](const AppState& state) {
        return [model = tray_model(tray_input(state))] { apply_tray(model); };
    };
    return {};
}

void apply_tray(const TrayModel& model) {
    // Publishes are frequent and most may not concern the tray; comparing whole models spares it
    // those calls.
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
    g_tray->set_enabled("update", model.update_enabled);
    g_tray->set_text("record", model.record);
    g_tray->set_checked("mic", model.mic);
    g_tray->set_checked("system", model.system);
    g_tray->set_checked("camera", model.camera);
}

} // namespace vexlo::app
