/*
 * Answers the pages' questions about the current snapshot and the open snips with copies. An
 * overlay's label leads to a screen index in the snapshot, and an id to an open snip. Each answer
 * is put together while the state lock is held, so its parts belong to one moment and the pointers
 * found don't outlive the lock. The one command that writes stores the editor's document and has
 * the snip's markup kept.
 */
#include "app/snipping/snip_commands.hpp"

#include <string>

#include "app/core/state.hpp"
#include "app/snipping/snip_start.hpp"
#include "app/snipping/snip_store.hpp"
#include "engine/sources.hpp"
#include "snip/picture.hpp"

namespace vexlo::app {

namespace {

// Copies the whole buffer at four bytes a pixel, so a 1920 × 1080 picture gives 8,294,400 bytes.
// No picture gives an empty vector.
std::vector<std::uint8_t> bytes_of(const snip::SharedPicture& picture) {
    return picture ? picture->rgba : std::vector<std::uint8_t>{};
}

} // namespace

std::optional<nlohmann::ordered_json> snip_overlay_cmd(App& app, std::string_view label) {
    const auto index = overlay_index(label);
    if (!index)
        return std::nullopt;
    auto st = app.state.lock();
    // snip_picked and snip_cancel take the snapshot out of the state, so an overlay that asks late
    // finds none. The index comes from the label and has to be checked against the screens.
    if (!st->snapshot || *index >= st->snapshot->snapshot.screens.size())
        return std::nullopt;
    const snip::Snapshot& snapshot = st->snapshot->snapshot;
    const snip::ScreenGrab& screen = snapshot.screens[*index];
    std::vector<engine::WindowInfo> windows;
    for (const auto& w : snapshot.windows)
        windows.push_back({w.title, static_cast<std::int64_t>(w.window), w.frame, w.maximized});
    // The page's pointer is where the pointer points (the magnifier centres on it), which is the
    // hot spot, not the picture's corner.
    nlohmann::ordered_json pointer = nullptr;
    // Desktop coordinates become the screen's own: a cursor at 2000 with its hot spot 4 in, on a
    // screen whose left edge is 1920, gives x = 84. The sum is made in 64 bits so that it can't
    // overflow. A pointer on another screen gives a value below 0 or past the size.
    if (snapshot.cursor)
        pointer = {{"x", std::int64_t{snapshot.cursor_x} + snapshot.hot_x - screen.bounds.left},
                   {"y", std::int64_t{snapshot.cursor_y} + snapshot.hot_y - screen.bounds.top}};
    // A video pick starts in "rect" mode whatever mode the settings hold.
    const bool video = st->snapshot->video;
    return nlohmann::ordered_json{{"index", *index},
                                  {"w", screen.picture ? screen.picture->w : 0},
                                  {"h", screen.picture ? screen.picture->h : 0},
                                  {"screen", "Screen " + std::to_string(*index + 1)},
                                  {"main", screen.primary},
                                  {"screens", snapshot.screens.size()},
                                  {"mode", video ? std::string("rect") : st->settings.snipMode},
                                  {"video", video},
                                  {"canRecord", st->phase == Phase::Idle},
                                  {"windows", engine::picker_windows(windows, screen.bounds)},
                                  {"pointer", pointer},
                                  {"held", st->snapshot->held_by == *index}};
}

std::vector<std::uint8_t> snip_frame_cmd(App& app, std::string_view label) {
    const auto index = overlay_index(label);
    if (!index)
        return {};
    auto st = app.state.lock();
    if (!st->snapshot || *index >= st->snapshot->snapshot.screens.size())
        return {};
    return bytes_of(st->snapshot->snapshot.screens[*index].picture);
}

std::vector<std::uint8_t> snip_pixels_cmd(App& app, std::string_view id, std::string_view part) {
    auto st = app.state.lock();
    const OpenSnip* snip = find_open_snip_locked(*st, id);
    if (!snip)
        return {};
    if (part == "source")
        return bytes_of(snip->source);
    if (part == "pointer")
        return bytes_of(snip->pointer);
    if (part == "flat")
        return bytes_of(snip->flat);
    // The source within the crop (clamped to it), for the editor's first frame: a whole screen
    // takes far longer to reach the page.
    if (part == "crop" && snip->source)
        return snip::crop_picture(*snip->source, snip->crop.x, snip->crop.y, snip->crop.w, snip->crop.h).rgba;
    return {};
}

void snip_doc_cmd(App& app, std::string_view id, const nlohmann::json& doc) {
    auto st = app.state.lock();
    OpenSnip* snip = find_open_snip_locked(*st, id);
    if (!snip)
        return;
    // The new document replaces the stored one whole, also for a snip without a saved file.
    snip->doc = doc;
    // Started under the lock, so the keeps of one snip line up in the order documents came.
    keep_markup_thread(app, *snip, snip::crop_of_doc(doc, snip->crop));
}

} // namespace vexlo::app
