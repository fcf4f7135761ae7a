#pragma once
// Top-level windows as the window manager lists them, and what the source list needs to know
// about each: title, visible frame, process, state and icon. Every function takes the calling
// thread's own connection; a window that vanished meanwhile reads as absent, never as an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/display.hpp"

namespace vexlo::platform::x11 {

// Client windows, top of the stacking order first: _NET_CLIENT_LIST_STACKING, or without a
// window manager the root's children.
std::vector<Window> client_windows(Display* display);

bool window_exists(Display* display, Window window);

// The title as stored (_NET_WM_NAME, else WM_NAME), not checked for valid UTF-8; none when the
// window has neither.
std::optional<std::string> window_title(Display* display, Window window);

// Titles are bytes; these check and mend them as UTF-8 (malformed sequences become U+FFFD).
bool is_utf8(std::string_view text);
std::string utf8_lossy(std::string_view text);

// The visible frame in root pixels: the client area grown by the window manager's decorations
// (_NET_FRAME_EXTENTS) and shrunk by a client-side shadow (_GTK_FRAME_EXTENTS).
std::optional<Bounds> frame_bounds(Display* display, Window window);

// The process that owns the window: X-Resource first, then _NET_WM_PID.
std::optional<std::uint32_t> window_pid(Display* display, Window window);

struct WindowFlags {
    bool viewable = false;      // mapped, and so are its ancestors
    bool minimized = false;     // hidden or iconic
    bool maximized = false;     // both ways
    bool other_desktop = false; // on a virtual desktop that isn't shown
    bool tool = false;          // not a window of its own: panels, menus, tooltips, skip-taskbar
};
WindowFlags window_flags(Display* display, Window window);

// The name of the program running as `pid`, for lists: its executable's file name up to the
// last ".", first letter upper-cased; empty when it can't be read (another user's process).
std::string program_name(std::uint32_t pid);
std::string program_title(std::string_view file_name);

inline constexpr int icon_side = 32;
// The window's _NET_WM_ICON scaled to 32 × 32 and drawn onto a transparent surface: blue,
// green, red, alpha with the colours premultiplied, rows top to bottom (4,096 bytes). None when
// the window has no usable icon.
std::optional<std::vector<std::uint8_t>> window_icon(Display* display, Window window);

// The same scaling for one icon of `width` × `height` straight ARGB values (the property's
// layout), for tests and other callers holding the pixels already.
std::vector<std::uint8_t> draw_icon(const unsigned long* argb, std::uint32_t width, std::uint32_t height);

// The root's child that holds `window` (itself when it is one); none when it is gone.
std::optional<Window> top_level_of(Display* display, Window window);

// The mark that keeps a window out of captures, on the window or on the client inside a frame.
inline constexpr const char* no_capture_property = "_VEXLO_NO_CAPTURE";
bool marked_no_capture(Display* display, Window top_level);

} // namespace vexlo::platform::x11
