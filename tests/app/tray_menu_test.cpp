/*
 * Checks what the tray shows and what its choices do, without a bus or a real tray. A table of
 * program states goes through tray_input and tray_model, and the picture, texts and enabled flags
 * are compared. A second test checks the list that tray_entries makes from the settings. The last
 * one sends ids through on_tray_menu to an App and compares both the state in memory and the
 * settings read back, with XDG_CONFIG_HOME pointed at a folder of its own first.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/control/tray_choices.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/desktop/tray_menu.hpp"

using namespace vexlo::app;
using TrayPicture = vexlo::platform::desktop::TrayPicture;
using vexlo::platform::desktop::TrayText;

namespace {

// One state and the tray expected for it. Rows use designated initialisers, so they must name
// fields in this order and can leave out those that keep their default.
struct Case {
    const char* name;
    Phase phase = Phase::Idle;
    bool clips_on = false; // a clips session runs
    // The title turns this into words: 30 reads "30 s", 60 reads "1 min" and the default 120 reads
    // "2 min".
    std::uint32_t clip_seconds = 120;
    // Unset means there is none. An error is possible with clips_on false, which is how a failed
    // start looks.
    std::optional<std::string> clips_error, clip_note, update_ready;
    bool update_installing = false;
    // expected
    TrayPicture picture;
    const char* title;
    bool stop; // the record item reads "Stop and save"
    // True in the rows where a clips session runs and the phase is Idle; recording or saving turns
    // it off even with clips on.
    bool save_clip_enabled;
    const char* update = "Check for updates";
};

} // namespace

// The tray is made from the values the View is made from, so the tray and the pages agree.
TEST(TrayMenu, FollowsThePhaseAndTheClipsRing) {
    // The rows also fix which state wins. Recording hides a running clips session, while Saving
    // counts as idle, so it shows Ready or, with clips on, Clips. In the clips rows an error takes
    // the place of the sentence and the note.
    const Case cases[] = {
        {.name = "idle",
         .picture = TrayPicture::Ready,
         .title = "Vexlo · Ready",
         .stop = false,
         .save_clip_enabled = false},
        {.name = "countdown",
         .phase = Phase::Countdown,
         .picture = TrayPicture::Recording,
         .title = "Vexlo · Starting",
         .stop = true,
         .save_clip_enabled = false},
        {.name = "recording",
         .phase = Phase::Recording,
         .clips_on = true,
         .picture = TrayPicture::Recording,
         .title = "Vexlo · Recording",
         .stop = true,
         .save_clip_enabled = false},
        {.name = "paused",
         .phase = Phase::Paused,
         .picture = TrayPicture::Paused,
         .title = "Vexlo · Paused",
         .stop = true,
         .save_clip_enabled = false},
        {.name = "saving reads as idle",
         .phase = Phase::Saving,
         .picture = TrayPicture::Ready,
         .title = "Vexlo · Ready",
         .stop = false,
         .save_clip_enabled = false},
        {.name = "clips, 2 min",
         .clips_on = true,
         .picture = TrayPicture::Clips,
         .title = "Vexlo · Clips on · Ctrl+Alt+C saves the last 2 min",
         .stop = false,
         .save_clip_enabled = true},
        {.name = "clips, 30 s",
         .clips_on = true,
         .clip_seconds = 30,
         .picture = TrayPicture::Clips,
         .title = "Vexlo · Clips on · Ctrl+Alt+C saves the last 30 s",
         .stop = false,
         .save_clip_enabled = true},
        {.name = "clips, 5 min",
         .clips_on = true,
         .clip_seconds = 300,
         .picture = TrayPicture::Clips,
         .title = "Vexlo · Clips on · Ctrl+Alt+C saves the last 5 min",
         .stop = false,
         .save_clip_enabled = true},
        {.name = "clips while saving",
         .phase = Phase::Saving,
         .clips_on = true,
         .clip_seconds = 60,
         .picture = TrayPicture::Clips,
         .title = "Vexlo · Clips on · Ctrl+Alt+C saves the last 1 min",
         .stop = false,
         .save_clip_enabled = false},
        {.name = "a clip note goes on its own line under the sentence",
         .clips_on = true,
         .clip_note = "last clip 14:05",
         .picture = TrayPicture::Clips,
         .title = "Vexlo · Clips on · Ctrl+Alt+C saves the last 2 min\nlast clip 14:05",
         .stop = false,
         .save_clip_enabled = true},
        {.name = "a clips error replaces both",
         .clips_on = true,
         .clips_error = "No screen to record.",
         .clip_note = "Clip saved",
         .picture = TrayPicture::Clips,
         .title = "Vexlo · No screen to record.",
         .stop = false,
         .save_clip_enabled = true},
        {.name = "clips failed to start",
         .clips_error = "No screen to record.",
         .picture = TrayPicture::Ready,
         .title = "Vexlo · No screen to record.",
         .stop = false,
         .save_clip_enabled = false},
        {.name = "an update waits",
         .update_ready = "0.3.0",
         .picture = TrayPicture::Ready,
         .title = "Vexlo · Ready",
         .stop = false,
         .save_clip_enabled = false,
         .update = "Restart to update to 0.3.0"},
        {.name = "an update installs",
         .update_installing = true,
         .picture = TrayPicture::Ready,
         .title = "Vexlo · Ready",
         .stop = false,
         .save_clip_enabled = false,
         .update = "Installing the update…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        // The user's switch, not the session: it stays on when clips failed to start. That row has
        // clips_on false and an error, so the setting is true.
        settings.clips = c.clips_on || c.clips_error;
        settings.clipSeconds = c.clip_seconds;
        // Mic is off while system and camera are on, so mixing up mic with either shows in the
        // checks at the end. System audio keeps its default.
        settings.mic = false;
        settings.camera = true;
        AppState state(settings);
        state.phase = c.phase;
        state.clipsError = c.clips_error;
        // The entry's text needs just the version, so the package stays empty: "0.3.0" becomes
        // "Restart to update to 0.3.0".
        if (c.update_ready)
            state.pending_update = PendingUpdate{.release = {.version = *c.update_ready}, .package = {}};
        state.clip_note = c.clip_note;
        state.update_installing = c.update_installing;
        TrayInput input = tray_input(state);
        // Put in by hand after tray_input, since no clips session is started for this state.
        input.clips_on = c.clips_on;

        TrayModel model = tray_model(input);
        EXPECT_EQ(model.picture, c.picture);
        EXPECT_EQ(model.title, c.title);
        EXPECT_EQ(model.record.label, c.stop ? "Stop and save" : "Start recording");
        // One entry both starts and stops, so its shortcut is the same under either label.
        EXPECT_EQ(model.record.shortcut, "ctrl+alt+r");
        EXPECT_EQ(model.save_clip, (TrayText{"Save clip", "ctrl+alt+c"}));
        EXPECT_EQ(model.save_clip_enabled, c.save_clip_enabled);
        EXPECT_EQ(model.snip, (TrayText{"Snip", "ctrl+alt+s"}));
        EXPECT_EQ(model.update, TrayText{c.update});
        // A waiting update leaves the entry enabled, because choosing it is what installs; only a
        // running install disables it.
        EXPECT_EQ(model.update_enabled, !c.update_installing);
        // The check mark follows the setting, so it stays on in the row where clips failed to
        // start.
        EXPECT_EQ(model.clips, settings.clips);
        EXPECT_FALSE(model.mic);
        EXPECT_TRUE(model.system);
        EXPECT_TRUE(model.camera);
    }
}

TEST(TrayMenu, IsBuiltFromTheSettingsWithSaveClipDisabled) {
    Settings settings;
    // On, so that a disabled "Save clip" below can't be put down to clips being off.
    settings.clips = true;
    settings.clipHotkey = "ctrl+shift+k";
    settings.snipHotkey = "alt+f9";
    settings.systemAudio = false;
    auto entries = tray_entries(settings);

    std::vector<std::string> ids;
    for (const auto& e : entries)
        ids.push_back(e.id);
    // The whole list in menu order. The empty id occurs three times, so the lookup below makes
    // sense for named entries alone.
    EXPECT_EQ(ids, (std::vector<std::string>{"show", "record", "saveClip", "clips", "snip", "snipIn5", "",
                                             "mic", "system", "camera", "", "folder", "clipsFolder",
                                             "snipsFolder", "", "update", "quit"}));
    // Returns a copy of the first match. The id must be in the list, since the iterator is
    // dereferenced without a test for end.
    auto find = [&](std::string_view id) {
        return *std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.id == id; });
    };
    // This hotkey wasn't changed above, so the default shows, while the clip and snip entries show
    // the ones that were set.
    EXPECT_EQ(find("show").text, (TrayText{"Show controls", "ctrl+alt+h"}));
    EXPECT_EQ(find("saveClip").text, (TrayText{"Save clip", "ctrl+shift+k"}));
    EXPECT_FALSE(find("saveClip").enabled) << "only publish enables it, even with clips on";
    EXPECT_EQ(find("snip").text, (TrayText{"Snip", "alt+f9"}));
    EXPECT_EQ(find("clips").text, TrayText{"Clips"}) << "an entry without a shortcut shows none";
    EXPECT_TRUE(find("clips").checked);
    EXPECT_TRUE(find("mic").checked);
    EXPECT_FALSE(find("system").checked);
    EXPECT_EQ(find("quit").text.label, "Quit Vexlo");
}

// The items run rows of the action table: each check item flips its own setting and saves it,
// as the page's "set" would; an id of no item changes nothing.
TEST(TrayMenu, CheckItemsFlipTheirOwnSetting) {
    // The process id keeps runs at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vexlo-tray-menu-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Made after the variable is set, so the App and the saves below already see the test's
    // folder.
    App app{Settings{}};
    struct Case {
        const char* id;
        // A pointer to member lets one loop body flip a different setting for each row.
        bool Settings::*field;
    } cases[] = {{"clips", &Settings::clips}, {"mic", &Settings::mic}, {"system", &Settings::systemAudio}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A copy, read through a lock that ends with this statement, so it isn't held while
        // on_tray_menu works on the state.
        const Settings before = app.state.lock()->settings;
        on_tray_menu(app, c.id);
        Settings expected = before;
        expected.*c.field = !(before.*c.field);
        // Comparing whole Settings also shows that no other field moved, and the next line that
        // the same values were saved. Each row starts from what the last one left.
        EXPECT_EQ(app.state.lock()->settings, expected);
        EXPECT_EQ(load_settings(), expected);
    }
    // Kept to show that an unknown id doesn't publish either, even if the settings stay equal.
    const auto published = app.state.lock()->publish_seq;
    const Settings before = app.state.lock()->settings;
    // Ids match exactly, so "Mic" isn't "mic". The empty id matters because entries in the menu
    // carry it.
    for (auto id : {"", "Mic", "toggleMic", "nothing"})
        on_tray_menu(app, id);
    EXPECT_EQ(app.state.lock()->settings, before);
    EXPECT_EQ(app.state.lock()->publish_seq, published);
    ::unsetenv("XDG_CONFIG_HOME");
    // Reached even when a check above fails, as EXPECT doesn't end the test.
    std::filesystem::remove_all(dir);
}
