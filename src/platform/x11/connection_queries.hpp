#pragma once
// The monitor and window queries on a connection the caller holds, for the X11 layer's own
// files: a Capture reads on a connection of its own. The rest of the program uses monitors.hpp
// and windows.hpp, which work on the calling thread's connection.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/x11/display.hpp"
#include "platform/x11/monitors.hpp"

namespace vexlo::platform::x11 {

std::vector<Monitor> list_monitors(Display* display);
bool window_exists(Display* display, Window window);
// Mapped, with every ancestor mapped too; false for a window that is gone.
bool viewable(Display* display, Window window);
std::optional<Rect> frame_bounds(Display* display, Window window);

// The root's child that holds `window` (itself when it is one); none when it is gone.
std::optional<Window> top_level_of(Display* display, Window window);

// Whether the window, or a client inside its frame, carries no_capture_property.
bool marked_no_capture(Display* display, Window top_level);
// The same for many windows at once, in a few round trips whatever their number.
std::vector<bool> marked_no_capture(Display* display, std::span<const Window> top_levels);

// The colour (0xRRGGBB) the screen shows on the bare desktop, for a desktop without a wallpaper
// pixmap: X has no request that reads the root's background, and a compositing manager paints a
// bare root in a colour of its own anyway, so it is read from the first pixel of `whole` (every
// 8th on every 8th row) that none of `covered` covers. None when all are covered.
std::optional<std::uint32_t> bare_desktop_rgb(Display* display, const Rect& whole,
                                              std::span<const Rect> covered);

} // namespace vexlo::platform::x11
