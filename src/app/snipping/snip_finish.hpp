#pragma once
// Picking and finishing a snip: an overlay's pick and the stored snapshot become an OpenSnip
// (a rectangle, a window with or without what covers it, a screen, all screens joined, or a
// freehand shape), which is flattened, named, copied, saved, registered and shown in the
// editor or on the card. A pick made for video starts a recording of it instead. The repeat
// snip cuts the last rectangle again from a fresh snapshot, without overlays.
//
//     snip_picked(app, arg);   // the action "snipPicked", main thread
//
// The cutting and flattening (snip/cut.hpp underneath) are pure (any thread); the rest takes the state lock
// briefly and must not be called while holding it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_types.hpp"
#include "app/core/settings.hpp"
#include "app/core/snips.hpp"
#include "base/result.hpp"
#include "snip/cut.hpp"
#include "snip/picture.hpp"
#include "snip/snapshot.hpp"

namespace vexlo::app {

// A pick as the overlay page sends it, read with the forgiving rules of the page's protocol.
struct SnipPick {
    std::size_t index = 0;
    std::string kind = "rect"; // "rect", "window", "screen", "all" or "free"
    std::int32_t x = 0, y = 0; // rounded, halves away from zero; not a number gives 0
    std::int32_t w = 1, h = 1; // the same, and at least 1
    bool video = false;
    nlohmann::json arg; // the whole pick, for hwnd, alone and points
};
SnipPick read_snip_pick(const nlohmann::json& arg);

// The source id a video pick records on `screen`; none when it records nothing (an area
// under 32 pixels either way, a window pick without its id).
std::optional<std::string> video_source_id(const snip::ScreenGrab& screen, const SnipPick& pick);

// A snip cut from a snapshot, and the last area a rectangle pick leaves for the repeat snip.
struct CutSnip {
    OpenSnip snip;
    std::optional<SnipArea> last_area;
};

// The picture of one window alone, without what covers it.
using WindowGrabber = snip::WindowGrabber;

// Cuts the pick out of the snapshot, the pick's screen being `pick.index` (the caller makes
// sure it exists), picked on a monitor of `scale`. The snip has no id, path or flat picture
// yet. Fails with the sentence the view shows. Any thread.
[[nodiscard]] Result<CutSnip> cut_snip(const snip::Snapshot& snapshot, const SnipPick& pick, double scale,
                                       const WindowGrabber& grab_window);

// The snip's finished picture: its crop, pixels outside its mask transparent, and the pointer
// drawn in when asked and kept.
snip::Picture flatten_snip(const OpenSnip& snip, bool with_pointer);

// The editor's first document of a snip whose pointer is drawn in: the pointer is one of its
// marks, so that saving from the editor, which draws the marks over the source, keeps it.
nlohmann::json pointer_doc(const OpenSnip& snip);

// The actions "snipPicked" (arg: the page's pick, null when none came) and "snipCancel".
// The first pick or cancel takes the snapshot; later ones find none and do nothing. Main thread;
// snip_cancel also from any other, without the state lock.
void snip_picked(App& app, const std::optional<nlohmann::json>& arg);
void snip_cancel(App& app);

// Flattens, names, copies and saves the snip, registers it and shows it in the editor or on the
// card. A thread of its own (it writes files and waits for the clipboard).
void finish_snip(App& app, OpenSnip snip);

// What a snip save cut short (a crash, a quit that couldn't wait) left in `folder`: each
// "Snip <stamp>.part" or "Snip <stamp> (n).part" holding a whole picture is given its name
// ("Snip <stamp>.png" or ".jpg", the next number when that is taken); one that doesn't is
// removed. No other file is touched. Any thread; the start calls it before a snip can begin.
void settle_snip_leftovers(const std::filesystem::path& folder);

// Snips `area` of its screen again from a fresh snapshot, on a thread of its own; when that
// screen is gone, the overlays open as for a new snip.
void start_repeat_snip(App& app, const SnipArea& area);

} // namespace vexlo::app
