#pragma once
// The desktop's folder chooser: GTK's file chooser in folder mode.
//
//     desktop::pick_folder({.owner = "bar", .title = "Save recordings to", .start = dir},
//                          [](std::optional<std::filesystem::path> chosen) { ... });
//
// Main thread. Several may be open at once; each answers for itself.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vexlo::platform::desktop {

struct FolderRequest {
    std::string owner; // label of the window it belongs to; none or an unknown label: no owner
    std::string title;
    std::filesystem::path start; // where it opens; one that isn't a folder is ignored
};

// The chosen folder, or none when the user cancelled or the chooser couldn't show.
using FolderPicked = std::move_only_function<void(std::optional<std::filesystem::path> chosen)>;

// Opens the chooser and returns at once; `done` runs once, on the main thread, when it closes.
// Like every window of the program, the chooser is kept out of recordings.
void pick_folder(FolderRequest request, FolderPicked done);

} // namespace vexlo::platform::desktop
