#include "app/recording/recording_commands.hpp"

#include "app/review/transcription.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/review/review_window.hpp"
#include "base/log.hpp"
#include "platform/desktop/file_actions.hpp"
#include "review/library.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"
#include "review/trim.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordingCopyFailed = "Couldn't copy it. Try again.";
constexpr std::string_view kNoTranscript = "This recording has no transcript yet.";
constexpr std::string_view kTranscriptNotSaved =
    "Couldn't save the transcript. Is its captions file open in another app?";

// One action of `recent` on a checked recording; `recordings` is the recordings folder.
using RecentAction = Result<void> (*)(App& app, const fs::path& path, std::string_view name,
                                      const fs::path& recordings);

Result<void> copy_action(App&, const fs::path& path, std::string_view, const fs::path&) {
    if (!platform::desktop::copy_file_to_clipboard(path))
        return fail(std::string(kRecordingCopyFailed));
    return {};
}

Result<void> copy_text_action(App&, const fs::path& path, std::string_view, const fs::path&) {
    auto lines = review::read_transcript(path);
    if (!lines)
        return fail(lines.error());
    if (!*lines)
        return fail(std::string(kNoTranscript));
    if (!platform::desktop::copy_text_to_clipboard(review::transcript_text(**lines)))
        return fail(std::string(kRecordingCopyFailed));
    return {};
}

Result<void> delete_action(App& app, const fs::path& path, std::string_view, const fs::path&) {
    return delete_recording(app, path);
}

Result<void> rename_action(App& app, const fs::path& path, std::string_view name,
                           const fs::path& recordings) {
    auto moved = review::rename_recording_file(path, name, recordings);
    if (!moved)
        return fail(moved.error());
    update_saved_after_move(app, path, *moved);
    return {};
}

// Starts the desktop's program for the recording; it tells how that went later, on the main loop.
using RecentOpener = void (*)(const fs::path& path, platform::desktop::Opened done);

struct RecentRow {
    std::string_view name;       // matched exactly, letter case included
    RecentAction run;            // null: answered with null, doing nothing (unless `open`)
    RecentOpener open = nullptr; // in place of `run`: answered once the program started or was refused
};

Result<void> transcribe_action(App& app, const fs::path& path, std::string_view, const fs::path&) {
    start_transcription(app, path);
    return {};
}

Result<void> trim_action(App& app, const fs::path& path, std::string_view, const fs::path&) {
    open_trim(app, path);
    return {};
}

constexpr std::array<RecentRow, 8> kRecentActions{{
    // The file manager answers over the bus, and a desktop without one refuses only after it:
    // the answer waits for the outcome, so a refusal shows where the user pressed.
    {"open", nullptr, platform::desktop::open_file},
    {"show", nullptr, platform::desktop::show_in_folder},
    {"copy", copy_action},
    {"copyText", copy_text_action},
    {"delete", delete_action},
    {"rename", rename_action},
    {"trim", trim_action},
    {"transcribe", transcribe_action},
}};

} // namespace

Result<void> rename_recording(App& app, const fs::path& path, std::string_view name) {
    return rename_action(app, path, name, folder_of(app, recordings_dir));
}

Result<void> delete_recording(App& app, const fs::path& path) {
    if (!platform::desktop::recycle(path))
        return fail(std::string(review::kDeleteFailed));
    for (auto ext : review::kCompanionExtensions) {
        const fs::path companion = fs::path(path).replace_extension(ext);
        if (review::path_exists(companion))
            (void)platform::desktop::recycle(companion);
    }
    update_saved_after_move(app, path, std::nullopt);
    return {};
}

void update_saved_after_move(App& app, const fs::path& old_path, const std::optional<fs::path>& new_path) {
    // A queued or running transcription follows the file, so its transcript never lands
    // beside the old name.
    transcription_file_moved(app, old_path, new_path);
    trim_file_moved(app, old_path, new_path);
    {
        auto st = app.state.lock();
        auto& saved = st->saved;
        if (!saved || saved->path.native() != old_path.native())
            return;
        if (new_path) {
            saved->name = review::stem_text(*new_path);
            saved->path = *new_path;
        } else {
            saved.reset();
        }
    }
    publish(app);
}

nlohmann::ordered_json list_recent_cmd(App& app) {
    const fs::path folder = folder_of(app, recordings_dir);
    try {
        return review::serialize_recent_items(review::list_recent(folder));
    } catch (const std::exception&) {
        // Out of memory or the like while reading: the menu shows no recordings rather than an error.
        return nlohmann::ordered_json::array();
    }
}

void recent_cmd(App& app, std::string_view action, std::string_view path_text, std::string_view name,
                platform::desktop::Opened done) {
    auto path = check_recording_path(app, path_text);
    if (!path)
        return done(fail(path.error()));
    auto row = std::find_if(kRecentActions.begin(), kRecentActions.end(),
                            [&](const RecentRow& r) { return r.name == action; });
    if (row == kRecentActions.end())
        return done({});
    if (row->open)
        return row->open(*path, std::move(done));
    if (!row->run)
        return done({});
    done(row->run(app, *path, name, folder_of(app, recordings_dir)));
}

Result<void> transcript_save_cmd(App& app, std::string_view path_text, std::span<const review::Line> lines) {
    auto path = check_recording_path(app, path_text);
    if (!path)
        return fail(path.error());
    if (!review::write_transcript(*path, lines))
        return fail(std::string(kTranscriptNotSaved));
    return {};
}

Result<nlohmann::json> trim_save_cmd(App& app, std::string_view path_text, double start, double end) {
    auto path = check_recording_path(app, path_text);
    if (!path)
        return fail(path.error());
    // Counted while it writes, so an update doesn't end the program under it.
    ++app.state.lock()->trims;
    auto copy = review::save_trimmed_copy(*path, start, end);
    --app.state.lock()->trims;
    if (!copy)
        return fail(copy.error());
    // Built as a JSON value, so its keys come in alphabetical order like every such answer.
    return nlohmann::json{{"path", review::path_key(*copy)}, {"name", review::stem_text(*copy)}};
}

} // namespace vexlo::app
