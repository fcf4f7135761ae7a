#pragma once
// What a monitor's and a window's Capture share, for the capture files of this layer: the
// connection, the change events (damage, the pointer, the pointer's look), the images read and
// the rows that changed between reads. A source derives from it and tells through the hooks
// which events and damage change its picture. Used by one thread at a time, like any Capture.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/x11/capture.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/image_reader.hpp"

namespace vexlo::platform::x11 {

class CaptureBase : public Capture {
  public:
    CaptureBase(DisplayPtr display, CapturePointer with_pointer);
    ~CaptureBase() override;

    bool wait_for_change(std::chrono::milliseconds limit) override;
    bool lost() override { return connection_lost(d()); }

  protected:
    using Clock = std::chrono::steady_clock;

    Display* d() const { return m_display.get(); }
    Window root() const { return DefaultRootWindow(m_display.get()); }

    // Damage of `drawable` is what on_watched_damage hears of; one drawable at a time.
    void watch_damage(Drawable drawable);

    // Structure events of the source's windows; true when the picture may have changed.
    virtual bool on_event(const XEvent&) { return true; }
    // A change of a drawable other than the one watch_damage watches; true when it shows.
    virtual bool on_damage(Drawable) { return true; }
    // The watched drawable changed; true when that counts as a change of the picture.
    virtual bool on_watched_damage() { return true; }
    // The next read tells every row changed.
    void every_row_changes() { m_every_row = true; }
    // Where a drawable whose damage is watched lies, in root pixels; none when not known.
    virtual std::optional<std::pair<int, int>> origin_of(Drawable) { return std::pair{0, 0}; }

    // The picture read of `area` (root pixels), with the pointer drawn in and the rows that
    // changed since the read before; none when the read failed. `composed` says how it was read.
    std::optional<CapturedFrame> finish_read(XImage* image, const Rect& area, bool composed);

    DisplayPtr m_display;
    ImageReader m_reader;

  private:
    struct XFreeDeleter {
        void operator()(void* p) const { XFree(p); }
    };

    // Takes the events (only those already queued with `queued`): the damaged parts go into the
    // region of the next read, in root pixels, whether or not they count as a change.
    bool drain_events(bool queued = false);
    // The part just subtracted from `drawable`'s damage, added to the next read's rows.
    void add_damage(Drawable drawable);
    bool pointer_moved();

    CapturePointer m_pointer;
    Damage m_damage = 0;
    int m_damage_event = 0;
    int m_fixes_event = 0;
    int m_pointer_x = -1, m_pointer_y = -1;
    int m_xi_opcode = -1; // none where the pointer's movements don't come as events
    // The pointer's picture and place as last asked for, and whether it may have changed since.
    std::unique_ptr<XFixesCursorImage, XFreeDeleter> m_cursor;
    bool m_cursor_stale = true;
    Clock::time_point m_pointer_asked{};

    // What changed since the last read: the damage in root pixels (the events taken right after
    // a read go into `m_after`, since they count for that read and the next), whether every row
    // did, and the events of those that already make the next picture.
    XserverRegion m_damaged = 0, m_after = 0, m_part = 0;
    bool m_after_read = false;
    bool m_every_row = true, m_every_row_after = false;
    bool m_change_pending = false;
    std::optional<Rect> m_last_area;
    bool m_last_composed = false;
    std::optional<Rect> m_last_pointer; // where the pointer was drawn in the last read, root pixels
};

} // namespace vexlo::platform::x11
