#pragma once
// Top-level windows as the window manager lists them, and what the source list needs to know
// about each: title, visible frame, process, state and icon. Windows are named by their X ids;
// an id that can't be one (0, or wider than 32 bits) names no window. Every function talks to
// the server on the calling thread's own connection, so any thread may call them; a window
// that vanished meanwhile, or a display that can't be reached, reads as absent, never as an
// error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.hpp"

namespace vexlo::platform::x11 {

// Client windows, top of the stacking order first: _NET_CLIENT_LIST_STACKING, or without a
// window manager the root's children.
std::vector<std::uint64_t> client_windows();

bool window_exists(std::uint64_t window);

// The title as stored (_NET_WM_NAME, else WM_NAME), not checked for valid UTF-8 (base/utf8.hpp
// checks and mends it); none when the window has neither.
std::optional<std::string> window_title(std::uint64_t window);

// A title as text to show, and whether it already is: well-formed UTF-8 with no NUL byte (which
// would end it early wherever it goes as a C string). Each malformed sequence and NUL of
// `title_text` reads as U+FFFD.
bool is_title_text(std::string_view title);
std::string title_text(std::string_view title);

// The visible frame in root pixels: the client area grown by the window manager's decorations
// (_NET_FRAME_EXTENTS) and shrunk by a client-side shadow (_GTK_FRAME_EXTENTS).
std::optional<Rect> frame_bounds(std::uint64_t window);

// The process that owns the window: X-Resource first, then _NET_WM_PID.
std::optional<std::uint32_t> window_pid(std::uint64_t window);

struct WindowFlags {
    bool viewable = false;      // mapped, and so are its ancestors
    bool minimized = false;     // hidden or iconic
    bool maximized = false;     // both ways
    bool other_desktop = false; // on a virtual desktop that isn't shown
    bool tool = false;          // not a window of its own: panels, menus, tooltips, skip-taskbar
    bool desktop = false;       // the desktop's own window, under all the others
    bool dock = false;          // a panel or taskbar
};
WindowFlags window_flags(std::uint64_t window);

// The name of the program running as `pid`, for lists: its executable's file name up to the
// last ".", first letter upper-cased; empty when it can't be read (another user's process).
std::string program_name(std::uint32_t pid);
std::string program_title(std::string_view file_name);

inline constexpr int icon_side = 32;
// The window's _NET_WM_ICON scaled to 32 × 32 and drawn onto a transparent surface: blue,
// green, red, alpha with the colours premultiplied, rows top to bottom (4,096 bytes). None when
// the window has no usable icon.
std::optional<std::vector<std::uint8_t>> window_icon(std::uint64_t window);

// The same scaling for one icon of `width` × `height` straight ARGB values (the property's
// layout), for tests and other callers holding the pixels already.
std::vector<std::uint8_t> draw_icon(const unsigned long* argb, std::uint32_t width, std::uint32_t height);

// The mark that keeps a window out of captures, on the window or on the client inside a frame.
inline constexpr const char* no_capture_property = "_VEXLO_NO_CAPTURE";

} // namespace vexlo::platform::x11
