#pragma once
// What can be recorded, named by a source id that the pages, the settings and the backend pass
// around:
//     "screen:" + monitor name                      a whole monitor
//     "window:" + window id (signed decimal)        one top-level window
//     "area:" + monitor ":" + left,top,right,bottom a rectangle in root pixels (right, bottom exclusive)
//
//     auto target = resolve_source("screen:DP-1");  // none: no such monitor
//     auto rect = capture_target_rect(*target);     // where it is now
//
// Nothing here keeps state or takes a lock of the application; every function may run on any
// thread (each thread talks to the display through its own connection).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.hpp"

namespace vexlo::engine {

enum class TargetKind : std::uint32_t { Screen = 0, Window = 1, WindowRegion = 2, Area = 3 };

struct CaptureTarget {
    TargetKind kind = TargetKind::Screen;
    std::uint64_t handle = 0; // Window: the window id; every other kind: the monitor captured
    Rect area;                // Area: the rectangle; WindowRegion: the window id in its first 64 bits
    std::string label;        // "Screen 2", the window's title, or "Area 640 × 480"
    std::uint64_t monitor = 0;
    bool is_window = false; // made from a "window:" id
};

// The window id a WindowRegion target keeps in `area`, and how it is put there.
std::uint64_t region_window(const CaptureTarget& target);
void set_region_window(CaptureTarget& target, std::uint64_t window);

// A source id taken apart, before anything is looked up.
struct ParsedSource {
    TargetKind kind = TargetKind::Screen; // Screen, Window or Area
    std::string device;                   // Screen
    std::int64_t number = 0;              // Window: the id; Area: the monitor
    Rect area;                            // Area
};
std::optional<ParsedSource> parse_source_id(std::string_view id);

// A signed decimal: one optional sign, then digits only.
std::optional<std::int64_t> parse_int64(std::string_view text);

std::optional<CaptureTarget> resolve_source(std::string_view id);
std::optional<Rect> capture_target_rect(const CaptureTarget& target);
std::optional<std::string> primary_screen_id();
std::optional<std::string> screen_id_of_monitor(std::uint64_t monitor);

// One entry of the page command list_sources.
struct SourceItem {
    std::string id;
    std::string kind; // "screen" or "window"
    std::string title;
    std::string detail;
    std::optional<std::vector<std::uint8_t>> icon; // 32 × 32 RGBA, 4,096 bytes
};
// The screens, then the windows the user may pick.
std::vector<SourceItem> list_sources();

// A window's icon as the list shows it: the drawn picture (blue, green, red, alpha,
// premultiplied) turned into straight RGBA; fully transparent icons become opaque.
std::vector<std::uint8_t> icon_rgba(std::vector<std::uint8_t> drawn_bgra);

// The window list of a screen snapshot, and the windows the snip overlay offers on one screen.
struct WindowInfo {
    std::string title;
    std::int64_t hwnd = 0;
    Rect frame;
    bool maximized = false;
};
// A JSON array of {hwnd (decimal text), title, maximized, x, y (relative to the screen), w, h}
// for each window that overlaps the screen.
nlohmann::ordered_json picker_windows(const std::vector<WindowInfo>& windows, const Rect& screen);

// What decides whether the source list shows a window, gathered for one window.
struct WindowFacts {
    bool viewable = false, tool = false, minimized = false, other_desktop = false;
    std::optional<std::uint32_t> pid;
    std::optional<Rect> frame;
    std::optional<std::string> title; // as stored, maybe not valid UTF-8
};
bool listed_window(const WindowFacts& facts, std::uint32_t own_pid);

} // namespace vexlo::engine
