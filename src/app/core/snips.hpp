#pragma once
// The snips of this run: the overlays' frozen snapshot while they are open, and every snip
// made, reopened or taken from a pin until it is closed. Kept in the AppState.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "snip/picture.hpp"
#include "snip/snapshot.hpp"

namespace vexlo::app {

// The state's snapshot while snip overlays are open, with what the overlays pick for.
struct SnipOverlays {
    snip::Snapshot snapshot;
    bool video = false;         // the overlays pick an area to record, not a picture
    bool editor_hidden = false; // the editor was hidden for this snip; show it again on cancel
    // The overlay that plays the input held from the snip's start until it showed ("snip-input").
    std::optional<std::size_t> held_by;
};

// One snip open in this run, in the order the snips were made.
struct OpenSnip {
    std::string id; // unique among open snips
    std::optional<std::filesystem::path> path;
    std::optional<std::vector<snip::PointF>> mask; // outline in source pixels (freehand, rounded windows)
    std::optional<nlohmann::json> doc;             // the editor's document
    snip::SharedPicture source;                    // the whole picture the snip was cut from
    snip::Rect crop;                               // in source pixels
    double scale = 1.0;                            // of the monitor it was picked on
    std::int32_t pointer_x = 0, pointer_y = 0;     // the pointer picture's top-left, source pixels
    snip::SharedPicture pointer;                   // set when the pointer overlaps the source
    std::uint64_t at = 0;                          // Unix milliseconds
    snip::SharedPicture flat;                      // the finished picture
    std::uint64_t monitor = 0;                     // the card opens on it
    bool copied = false;
    bool reopened = false;
    bool in_session = false; // listed in the editor's strip
};

// The snip last put on the clipboard, and our clipboard ownership count right after.
struct LastCopied {
    std::string id;
    std::uint32_t sequence = 0;
};

// The description of an open snip the pages receive (SnipMeta): at, copied, crop, doc, id, mask,
// name, path, pointer, reopened, scale, source (a json object keeps its keys in that order).
nlohmann::json snip_meta(const OpenSnip& snip);

} // namespace vexlo::app
