#include "app/review/review_window.hpp"

#include <cmath>

#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "base/log.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"
#include "platform/media/media_file.hpp"
#include "review/line.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"
#include "review/trim.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
namespace desktop = platform::desktop;
namespace windows = desktop::windows;
using nlohmann::ordered_json;

namespace {

constexpr const char* kTrimLabel = "trim";

// An ordinary framed window the user resizes; unlike the helper windows it is part of what a
// screen recording shows.
Result<void> create_trim_window(App&) {
    desktop::WindowOptions options{
        .label = kTrimLabel, .page = "trim/trim.html", .title = "Review recording"};
    options.width = 1200;
    options.height = 720;
    options.min_size = std::pair{720, 520};
    options.recorded = true;
    // Mapped once the page has drawn the recording's first state, dark until then: never a white
    // window, nor one that says a transcript is missing before it knows.
    options.show_when_drawn = true;
    options.background = 0x111113;
    return desktop::MainThread::call([&] { return windows::create(options); });
}

// Only the one file is added: a folder or a pattern would open every recording beside it.
void allow(App& app, const fs::path& path) {
    if (!app.desktop)
        return;
    if (auto allowed = app.desktop->allow_file(path); !allowed)
        log_line("review", "the recording isn't a file pages may show: {}", allowed.error());
}

// Points an open review window at the recording now in trim_file; false when there is none.
bool reload_open_window() {
    if (!windows::exists(kTrimLabel))
        return false;
    emit(Event::TrimFile, nullptr);
    windows::show(kTrimLabel);
    windows::focus(kTrimLabel);
    return true;
}

std::optional<double> recording_seconds(const fs::path& path) {
    auto file = platform::media::MediaFile::open(path);
    if (!file)
        return std::nullopt;
    auto us = file->duration_us();
    if (!us)
        return std::nullopt;
    const double seconds = static_cast<double>(*us) / 1'000'000;
    return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
}

} // namespace

void open_trim(App& app, const fs::path& path) {
    allow(app, path);
    app.state.lock()->trim_file = path;
    // An App without the desktop layer (the commands run on their own) has no window to show.
    if (app.desktop && !reload_open_window())
        ensure_window(app, kTrimLabel, true, create_trim_window);
}

ordered_json trim_info_cmd(App& app) {
    std::optional<fs::path> path = app.state.lock()->trim_file;
    if (!path)
        return nullptr;
    auto seconds = recording_seconds(*path);
    auto lines = review::read_transcript(*path);
    ordered_json transcript = nullptr;
    if (lines && *lines) {
        transcript = ordered_json::array();
        for (const auto& line : **lines)
            transcript.push_back(review::line_json(line));
    }
    ordered_json info{
        {"path", review::path_key(*path)},
        {"name", path->has_stem() ? ordered_json(review::stem_text(*path)) : ordered_json(nullptr)},
        {"seconds", seconds ? ordered_json(*seconds) : ordered_json(nullptr)},
        {"transcript", std::move(transcript)},
        // Where a trimmed copy can begin: the page's start handle keeps to these, so the copy
        // begins where the page says.
        {"copyStarts", review::trim_starts(*path)}};
    // A transcript too large to show: the page says why in place of the lines.
    if (!lines)
        info["transcriptError"] = lines.error();
    // A file that only has a recording's name (a picture, say): the page says why it shows nothing.
    if (auto problem = review::recording_problem(*path))
        info["fileError"] = std::move(*problem);
    return info;
}

void trim_file_moved(App& app, const fs::path& from, const std::optional<fs::path>& to) {
    {
        auto st = app.state.lock();
        if (!st->trim_file || st->trim_file->native() != from.native())
            return;
        st->trim_file = to;
    }
    if (to)
        allow(app, *to);
    if (windows::exists(kTrimLabel))
        emit(Event::TrimFile, nullptr);
}

} // namespace vexlo::app
