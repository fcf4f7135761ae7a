/*
 * Applies the folder rules to the live settings, holding the state lock only while they are read.
 */
#include "app/core/places.hpp"

#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "review/recording_paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

fs::path folder_of(App& app, fs::path (*dir)(const Settings&)) {
    return dir(app.state.lock()->settings);
}

Result<fs::path> check_recording_path(App& app, std::string_view path) {
    fs::path recordings, clips;
    {
        // One hold for both folders; it ends before the path check, which works on copies.
        auto st = app.state.lock();
        recordings = recordings_dir(st->settings);
        clips = clips_dir(st->settings);
    }
    return review::check_recording_path(path, recordings, clips);
}

} // namespace vexlo::app
