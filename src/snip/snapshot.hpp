#pragma once
// The frozen desktop a snip is cut from: a picture of every monitor, the windows the user may
// pick, and the pointer's picture, all taken in one step. The overlays show these pictures and
// the snip is cut from them, so what the user picked from is exactly what the snip holds.
//
//     auto snapshot = take_snapshot();        // any thread but the main one; one at a time
//     if (!snapshot) log_line("snip: " + snapshot.error());
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "snip/picture.hpp"

namespace vexlo::snip {

// One monitor of a snapshot. Later steps take the picture's own size as the truth when they
// cut from it.
struct ScreenGrab {
    SharedPicture picture;     // RGBA, alpha always 255
    std::uint64_t monitor = 0; // the RandR monitor handle
    std::string name;          // the monitor's device name, for "screen:" source ids
    vexlo::Rect bounds;        // the monitor's rectangle in root pixels
    bool primary = false;
};

// A top-level window the user may pick.
struct SnapWindow {
    std::string title;
    std::uint64_t window = 0; // the client window id
    vexlo::Rect frame;        // the visible frame in root pixels, without invisible borders
    bool maximized = false;
};

struct Snapshot {
    std::vector<ScreenGrab> screens; // in RandR's order; overlay "snip-<n>" shows screens[n]
    std::vector<SnapWindow> windows; // top of the stacking order first
    SharedPicture cursor;            // straight RGBA; null when hidden or wholly transparent
    std::int32_t cursor_x = 0;       // the cursor picture's top-left corner in root pixels
    std::int32_t cursor_y = 0;       // (the pointer position less the hot spot)
    std::int32_t hot_x = 0;          // the hot spot inside the cursor picture: the pointer
    std::int32_t hot_y = 0;          // itself is at cursor_x + hot_x, cursor_y + hot_y
};

// What decides whether the user may pick a window, gathered for one window.
struct WindowFacts {
    bool viewable = false, minimized = false, other_desktop = false, desktop = false, dock = false;
    bool maximized = false;
    std::optional<std::uint32_t> pid;
    std::optional<vexlo::Rect> frame;
    std::optional<std::string> title; // as stored, maybe not valid UTF-8
};

// The window as the snapshot lists it, or none when it can't be picked: one of this process's
// (the bar, the card, pins, the editor), not shown, minimized, on another desktop, the desktop
// itself, without a title (a dock without one is "Taskbar"), or with a frame under 8 × 8.
std::optional<SnapWindow> pickable_window(std::uint64_t window, const WindowFacts& facts,
                                          std::uint32_t own_pid);

// One top-level window alone, from the picture the X server keeps of it: without what covers it
// and without the pointer. Fails with one sentence when it can't be read. Any thread.
[[nodiscard]] Result<Picture> grab_window(std::uint64_t window);

// Takes the whole snapshot on the calling thread's own display connection. Grabs run one at a
// time in the process. Fails with one sentence and never returns part of a snapshot.
[[nodiscard]] Result<Snapshot> take_snapshot();

} // namespace vexlo::snip
