#pragma once
// A live copy of another window drawn into a window of ours: the window inlay. The copy is
// painted by the X server from the source window's Composite picture (redirect_top_levels must
// have run), scaled into a child window of the target, so whatever records the target records
// the copy with it. It shows the source's client area only: the window manager's frame is not
// part of the client window, and a client-side shadow (_GTK_FRAME_EXTENTS) is cut away.
//
//     auto copy = WindowCopy::open(source_xid, inlay_xid);   // starts its "window-copy" thread
//     (*copy)->place({6, 6, 606, 343});                        // target pixels; any thread
//     copy->reset();                                           // stops it, removes the child
//
// While the source shows no picture (minimised, or on another desktop) the box is filled with
// the inlay's own dark colour.
#include <cstdint>
#include <memory>
#include <optional>

#include "base/geometry.hpp"
#include "base/result.hpp"

namespace vexlo::platform::x11 {

class WindowCopy {
  public:
    // Fails when either window is gone or the display lacks Composite, Damage or Render.
    [[nodiscard]] static Result<std::unique_ptr<WindowCopy>> open(std::uint64_t source, std::uint64_t target);
    virtual ~WindowCopy() = default;

    // Where the copy goes, in the target's pixels. Until the first call nothing is shown.
    virtual void place(const Rect& box) = 0;
};

// The width divided by the height of the window's client area (less a client-side shadow), or
// none when it can't be read or either side is not positive. Any thread.
std::optional<double> client_aspect(std::uint64_t window);

// Whether the window shows to the user as a window: it exists, is mapped or minimised, and is
// on the shown desktop. A withdrawn window, or one on another desktop, counts as hidden.
bool window_shown(std::uint64_t window);

// True while a compositing manager owns the screen's _NET_WM_CM_S<n> selection: without one a
// see-through window shows black where it is clear. Any thread.
bool compositing_manager_running();

} // namespace vexlo::platform::x11
