#pragma once
// Starting a snip: every trigger (the snip shortcut and Print Screen, the tray, the bar's snip
// button with its delay, its "An area" pick, the editor) ends in start_snip, which decides
// whether a snip may start and hands the slow part to a thread of its own. That thread freezes
// the screens, stores the snapshot in the state and opens one overlay window "snip-<n>" per
// monitor, showing snip.html. Picking or cancelling on an overlay is snip_finish's work.
//
//     start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);   // the snip shortcut
//     snip_later(app, 3);                                       // the bar's button, 3 s delay
//
// None of these may be called while holding the state lock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/core/app_types.hpp"

namespace vexlo::app {

enum class SnipFor { Picture, Video }; // Video: the overlays pick an area to record
enum class SnipFrom { Elsewhere, Editor };

// Refuses silently while overlays are open or opening, during a recording's countdown, and
// for a video pick unless idle. From the editor, the editor is hidden for the snip. Any thread.
void start_snip(App& app, SnipFor what, SnipFrom from);

// The snip shortcut and the Print Screen key; also the tray's "Snip": a picture snip at once.
void snip_hotkey_callback(App& app);
void start_snip_now(App& app);

// A picture snip after `seconds`, counted down in the view's snipCountdown. Only the newest
// countdown acts: a second delay, or a cancel ("snipCountdownCancel"), ends the older one
// without a snip. Any thread.
void snip_later(App& app, std::uint32_t seconds);

// Whether a snip is between its start and its snapshot being stored: a start now is refused.
bool snip_starting();

// Hides every overlay window, which stays loaded for the next snip. Any thread, without the
// state lock.
void close_snip_overlays();

// Makes the overlay windows of the present monitors, hidden, so that a snip only hands them its
// pictures. Any thread but the main thread, without the state lock.
void prepare_snip_overlays();

// The screen index of an overlay's label "snip-<n>" (one leading "+" allowed), or none.
std::optional<std::size_t> overlay_index(std::string_view label);

// Whether the file is a picture the snips list shows: .png, .jpg or .jpeg in any case.
bool is_image_ext(const std::filesystem::path& path);

} // namespace vexlo::app
