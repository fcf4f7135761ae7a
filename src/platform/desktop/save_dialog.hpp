#pragma once
// The desktop's Save-as chooser: GTK's native file chooser in save mode.
//
//     desktop::pick_save_path({.owner = "edit", .title = "Save as", .start = dir, .name = "Snip.png",
//                              .types = {{"PNG picture", "png"}, {"JPEG picture", "jpg"}}},
//                             [](std::optional<std::filesystem::path> chosen) { ... });
//
// Main thread. Several may be open at once; each answers for itself.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::platform::desktop {

struct FileType {
    std::string label;     // "PNG picture"
    std::string extension; // "png": the filter is "*.png"
};

struct SaveRequest {
    std::string owner; // label of the window it belongs to; none or an unknown label: no owner
    std::string title;
    std::filesystem::path start; // the folder it opens in; one that isn't a folder is ignored
    std::string name;            // the suggested file name
    std::vector<FileType> types; // in the order shown
    std::size_t selected = 0;    // the type chosen at first
};

// The chosen path, or none when the user cancelled or the chooser couldn't show. A name typed
// without one of the types' extensions gets the extension of the type chosen.
using SavePicked = std::move_only_function<void(std::optional<std::filesystem::path> chosen)>;

// Opens the chooser and returns at once; `done` runs once, on the main thread, when it closes.
void pick_save_path(SaveRequest request, SavePicked done);

} // namespace vexlo::platform::desktop
