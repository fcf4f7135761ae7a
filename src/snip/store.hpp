#pragma once
// The snip store: for each saved snip, its unmarked screenshot and its editor document, kept in
// a private folder so that the saved file (flattened, marks burnt in) can be opened again with
// every mark still editable. An entry is "<id>.png" (the source cut to the document's crop) and
// "<id>.json" (the document and where that cut lies in the whole source).
//
//     if (auto kept = keep_markup(dir, snip); !kept) log it;   // then prune_store(dir)
//     if (auto markup = load_markup(dir, id)) { markup->canvas, markup->doc, markup->scale }
//     forget_markup(dir, id);
//
// Only ids that are plain file names are stored (store_id_ok), so an id from a page can never
// reach another folder. Nothing here keeps state or takes a lock: whoever calls it makes sure
// that the keeps and forgets of one id never overlap (app/snip_store does). Any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "snip/picture.hpp"

namespace vexlo::snip {

// How many entries the store keeps: the newest by their document's last write.
inline constexpr std::size_t store_keeps = 200;

// Reading an entry back refuses a canvas (the whole source) larger than this before making
// it: X11 screens are at most 32767 pixels a side, and 1 GiB of pixels is far past any desktop.
inline constexpr std::uint32_t store_max_side = 32767;
inline constexpr std::uint64_t store_max_bytes = 1ull << 30;

// The store folder: "snips" in the program's data folder; none without a data folder. Not created.
std::optional<std::filesystem::path> store_dir();

// Whether `id` may name store files: not empty, at most 240 bytes, no "/" or NUL, no "..", and
// not starting with ".". The program's own snip names all pass.
bool store_id_ok(std::string_view id);

struct MarkupPaths {
    std::filesystem::path png;  // "<id>.png"
    std::filesystem::path json; // "<id>.json"
};

// The entry's two files in `dir`; none for an id that store_id_ok refuses.
std::optional<MarkupPaths> markup_paths(const std::filesystem::path& dir, std::string_view id);

// What one keep writes.
struct KeptSnip {
    std::string id;
    nlohmann::json doc;   // the editor's document, stored as it came
    SharedPicture source; // the whole frozen source
    double scale = 1.0;   // of the snip's monitor
    Rect crop;            // the part of the source to keep, clamped to it
    // A freehand outline in source pixels: what lies outside it is not kept (stored transparent).
    std::optional<std::vector<PointF>> mask;
    SharedPicture pointer; // the pointer picture, kept with the entry when there is one
    std::int32_t pointer_x = 0, pointer_y = 0;
};

// Creates the folder (0700) and writes "<id>.png", then "<id>.json", each through a ".part"
// file renamed into place, so a crash leaves the earlier entry's files whole. The error is one
// sentence with the reason.
[[nodiscard]] Result<void> keep_markup(const std::filesystem::path& dir, const KeptSnip& snip);

// Forgets every entry but the `keep` newest, judged by the last write of "<id>.json" (only
// that exact lower-case extension counts). A folder that can't be listed is left alone.
void prune_store(const std::filesystem::path& dir, std::size_t keep = store_keeps);

// An entry read back.
struct Markup {
    SharedPicture canvas; // the whole source's size: the kept region in place, transparent elsewhere
    nlohmann::json doc;   // null when the entry has none
    double scale = 1.0;   // 1.0 when missing or not a number
    std::optional<std::vector<PointF>> mask;
    SharedPicture pointer;
    std::int32_t pointer_x = 0, pointer_y = 0;
};

// The entry of `id`, or none when there is no readable one. A damaged or crafted entry (bad
// JSON, a picture that can't be read, sizes past the limits above) is skipped with a log line.
std::optional<Markup> load_markup(const std::filesystem::path& dir, std::string_view id);

// Deletes the entry's files; every failure, a missing file included, is ignored.
void forget_markup(const std::filesystem::path& dir, std::string_view id);

} // namespace vexlo::snip
