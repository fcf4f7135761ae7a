#pragma once
// Reading frames of one monitor or one window, for a capture session's frame thread.
//
//     auto source = Capture::open_monitor(handle);       // or open_window(xid)
//     while (running) {
//         if (!source->wait_for_change(16ms)) continue;   // damage or pointer movement
//         auto size = source->size();                     // none: nothing to show (minimised)
//         auto frame = source->read({0, 0, w, h});        // BGRx, pointer drawn in
//     }
//
// A monitor is read straight from the screen with XShm when none of the windows marked
// _VEXLO_NO_CAPTURE overlaps the part read; otherwise the part is composed with XRender from
// the top-level windows' own pictures, leaving the marked ones out. A window is read from its
// Composite pixmap, so windows on top of it don't show. A Capture owns its connection and is
// used by one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/geometry.hpp"
#include "base/pixels.hpp"
#include "base/result.hpp"
#include "base/rows.hpp"

namespace vexlo::platform::x11 {

// How many more reads a stable picture stays intact for. Each one is a screen-sized image held
// in shared memory.
inline constexpr std::size_t stable_reads = 4;

// A read of a Capture: BGRx pixels the Capture owns, valid until its next read. A stable frame
// stays as it is while stable_reads more reads happen, as long as the Capture lives.
struct CapturedFrame {
    PixelView pixels;
    bool stable = false;
    // The rows that may differ from the Capture's read before (from damage, the pointer and
    // windows that moved): every row at the first read, after a read that failed, when the box
    // moved, and whenever the Capture can't tell.
    ChangedRows changed = ChangedRows::every();
};

// Whether a read draws the pointer into the picture.
enum class CapturePointer { Drawn, Left };

class Capture {
  public:
    // A monitor by its handle (the RandR monitor name atom).
    [[nodiscard]] static Result<std::unique_ptr<Capture>> open_monitor(std::uint64_t monitor);
    // A top-level window by its id; its visible frame is what is read.
    [[nodiscard]] static Result<std::unique_ptr<Capture>>
    open_window(std::uint64_t window, CapturePointer with_pointer = CapturePointer::Drawn);
    virtual ~Capture() = default;

    // Waits at most `limit` for the picture to change; true when it did (or may have). Changes
    // of marked windows and of windows off the monitor don't count.
    virtual bool wait_for_change(std::chrono::milliseconds limit) = 0;
    // The picture's size now; none while there is nothing to show (a minimised window).
    virtual std::optional<Size> size() = 0;
    // `box` of the picture (picture coordinates, inside size()), with the pointer drawn in
    // unless it was opened with CapturePointer::Left; none when it can't be read now.
    virtual std::optional<CapturedFrame> read(const Rect& box) = 0;
    // True once the window was destroyed, the monitor disconnected or the display went away.
    virtual bool closed() = 0;
    // True once the display went away. Such a capture must not be destroyed: its destructor
    // would talk to the dead server. Let it go with release() instead.
    virtual bool lost() = 0;
};

// Asks the server to keep every top-level window's picture off screen (automatic Composite
// redirection), so windows can be read while covered. Held by a connection of its own for the
// life of the process; calling it again does nothing. Any thread.
[[nodiscard]] Result<void> redirect_top_levels();

// Marks window `window` with _VEXLO_NO_CAPTURE so captures leave it out, unless the
// environment variable VEXLO_SHOW_BAR_IN_CAPTURE is set. Any thread.
void hide_from_capture(std::uint64_t window);

// Marks window `window` so captures leave it out whatever the environment says: a window with
// nothing worth recording in it. Any thread.
void leave_out_of_capture(std::uint64_t window);

// Takes the mark off again: captures show the window. Any thread.
void show_in_capture(std::uint64_t window);

} // namespace vexlo::platform::x11
