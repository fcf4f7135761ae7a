/*
 * Lets the user pick where recordings, clips or snips are saved and keeps the choice. One table
 * row per kind supplies the dialog title, the function giving the present folder and the setting
 * to write. The chooser's answer arrives later in a callback, which checks the folder and then
 * changes either the setting or the bar's error under the state lock. The file write and the
 * publish follow once that lock is released.
 */
#include "app/desktop/folder_choice.hpp"

#include <array>
#include <fmt/format.h>
#include <unistd.h>

#include "app/core/folders.hpp"
#include "app/core/places.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "base/utf8.hpp"
#include "platform/desktop/folder_dialog.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// `current` works out the folder in use from the settings, while `setting` points at the field a
// new choice is written to.
struct FolderKind {
    SavedKind kind;
    std::string_view title;
    fs::path (*current)(const Settings&);
    std::optional<std::string> Settings::*setting;
};

// Rows stand in the order of SavedKind, because row_of uses the enum's value as the index; a new
// or moved kind needs the same change here.
constexpr std::array<FolderKind, 3> kKinds{{
    {SavedKind::Recordings, "Save recordings to", recordings_dir, &Settings::outputDir},
    {SavedKind::Clips, "Save clips to", clips_dir, &Settings::clipOutputDir},
    {SavedKind::Snips, "Save snips to", snips_dir, &Settings::snipOutputDir},
}};

const FolderKind& row_of(SavedKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

} // namespace

Result<void> check_save_folder(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    // A path that ends in a slash has an empty filename, so "/" or "/mnt/disk/" is named in full.
    const std::string name = folder.filename().empty() ? folder.string() : folder.filename().string();
    if (!fs::exists(status))
        return fail(fmt::format("The folder “{}” isn't there any more.", name));
    if (!fs::is_directory(status))
        return fail(fmt::format("“{}” isn't a folder.", name));
    // settings.json holds text: a name that isn't UTF-8 would come back as another folder.
    if (!is_utf8(folder.native())) {
        // When the last part is valid UTF-8, the bad bytes are in a parent folder, so the whole
        // path is shown instead.
        const std::string& bad = is_utf8(name) ? folder.native() : name;
        return fail(
            fmt::format("Vexlo can't keep the name of the folder “{}”. Rename it or choose another one.",
                        utf8_lossy(bad)));
    }
    // Saving makes new files in it: that needs write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return fail(fmt::format("Vexlo can't save to the folder “{}”. Choose another one.", name));
    return {};
}

void store_chosen_folder(App& app, SavedKind kind, const fs::path& folder) {
    const auto& row = row_of(kind);
    // Checked before locking, so a slow disk doesn't hold up others who need the state.
    auto usable = check_save_folder(folder);
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        if (usable) {
            st->settings.*row.setting = folder.string();
            settings = app.settings_file.copy(st->settings);
        } else {
            st->error = usable.error();
        }
    }
    app.settings_file.write(settings);
    publish(app);
}

void choose_folder(App& app, SavedKind kind) {
    const auto& row = row_of(kind);
    fs::path start = folder_of(app, row.current); // the state lock is let go before GTK is called
    platform::desktop::pick_folder({.owner = platform::desktop::windows::exists("bar") ? "bar" : "",
                                    .title = std::string(row.title),
                                    .start = std::move(start)},
                                   [&app, kind](std::optional<fs::path> chosen) {
                                       if (chosen)
                                           store_chosen_folder(app, kind, *chosen);
                                   });
}

} // namespace vexlo::app
