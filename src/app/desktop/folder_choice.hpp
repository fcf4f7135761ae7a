#pragma once
// Where recordings, clips and snips are saved, chosen with the desktop's folder chooser from
// the bar's menus ("chooseFolder", "chooseClipsFolder", "chooseSnipsFolder"). A chosen folder
// is checked, stored in its setting and saved; the next file goes there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "app/core/settings.hpp"
#include "base/result.hpp"

namespace vexlo::app {

enum class SavedKind { Recordings, Clips, Snips };

// Opens the chooser, owned by the bar when it is there and starting in the kind's current
// folder, and returns at once. Cancelling changes nothing and publishes nothing. Main thread;
// no lock held.
void choose_folder(App& app, SavedKind kind);

// A folder files can be saved to: it exists, is a directory and may be written. The sentence
// names what is wrong.
[[nodiscard]] Result<void> check_save_folder(const std::filesystem::path& folder);

// Stores `folder` in the kind's setting, saves settings.json and publishes; a folder that
// fails check_save_folder instead becomes the bar's error. No lock held.
void store_chosen_folder(App& app, SavedKind kind, const std::filesystem::path& folder);

} // namespace vexlo::app
