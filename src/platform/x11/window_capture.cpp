/*
 * Captures one window by reading the pixmap the Composite extension keeps for its top-level,
 * cropped to the client's frame. size() has to succeed before read(), which uses the crop, origin,
 * depth and visual it found; the crop is cleared first, so a failed size() leaves nothing to read.
 * read() names the pixmap when none is held and keeps it between calls, until a failed read or a
 * structure event drops it.
 */
#include "platform/x11/window_capture.hpp"

#include <X11/extensions/Xcomposite.h>
#include <optional>

#include "platform/x11/capture_base.hpp"
#include "platform/x11/connection_queries.hpp"

namespace vexlo::platform::x11 {

namespace {

// A window, read from the picture the server keeps of its top-level (frame included).
class WindowCapture final : public CaptureBase {
  public:
    WindowCapture(DisplayPtr display, CapturePointer with_pointer, Window client, Window top)
        : CaptureBase(std::move(display), with_pointer), m_client(client), m_top(top) {
        // Redirection gives the top-level its own off-screen storage, without which there is no
        // pixmap to name; automatic mode leaves the server drawing it on screen.
        XCompositeRedirectSubwindows(d(), root(), CompositeRedirectAutomatic);
        // Both windows are watched because the end of either one ends the capture.
        XSelectInput(d(), m_top, StructureNotifyMask);
        if (m_client != m_top)
            XSelectInput(d(), m_client, StructureNotifyMask);
        watch_damage(m_top);
    }
    // Runs before the base is torn down, while d() can still be used to free the pixmap.
    ~WindowCapture() override { drop_pixmap(); }

    std::optional<Size> size() override {
        m_crop.reset();
        ErrorTrap trap(d());
        XWindowAttributes a;
        if (m_closed || !XGetWindowAttributes(d(), m_top, &a) || trap.failed()) {
            // BadWindow means the window is gone for good; after another failure, or while it is
            // unmapped, a later call may still give a size.
            m_closed = m_closed || trap.error_code() == BadWindow;
            return std::nullopt;
        }
        if (a.map_state != IsViewable)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d(), m_top, root(), 0, 0, &x, &y, &child))
            return std::nullopt;
        auto frame = frame_bounds(d(), m_client);
        if (!frame)
            return std::nullopt;
        Rect inside = intersect(*frame, {x, y, x + a.width, y + a.height});
        if (inside.empty())
            return std::nullopt;
        m_depth = a.depth;
        m_visual = a.visual;
        m_origin_x = x, m_origin_y = y;
        // From root to pixmap pixels: a top-level at (100, 50) whose frame starts at (110, 70)
        // gives a crop starting at (10, 20).
        m_crop = Rect{inside.left - x, inside.top - y, inside.right - x, inside.bottom - y};
        return Size{static_cast<std::uint32_t>(inside.width()), static_cast<std::uint32_t>(inside.height())};
    }

    std::optional<CapturedFrame> read(const Rect& box) override {
        if (!m_crop || box.empty())
            return std::nullopt;
        if (!m_pixmap) {
            ErrorTrap trap(d());
            // Xlib picks the id itself, so it is nonzero even when the server refuses; a failure
            // must clear it, or the next read would use it.
            m_pixmap = XCompositeNameWindowPixmap(d(), m_top);
            if (trap.failed()) {
                m_pixmap = 0;
                return std::nullopt;
            }
        }
        // With that crop, a box starting at x = 5 is read from pixmap x = 15, which is 115 on the
        // root.
        int x = m_crop->left + box.left, y = m_crop->top + box.top;
        XImage* image = m_reader.read(m_pixmap, x, y, static_cast<std::uint32_t>(box.width()),
                                      static_cast<std::uint32_t>(box.height()), m_depth, m_visual);
        auto frame =
            finish_read(image,
                        Rect::at(m_origin_x + x, m_origin_y + y, static_cast<std::int32_t>(box.width()),
                                 static_cast<std::int32_t>(box.height())),
                        false);
        if (!frame)
            drop_pixmap(); // the window may have been resized or unmapped; name it again
        return frame;
    }

    bool closed() override { return m_closed || lost(); }

  private:
    void drop_pixmap() {
        if (!m_pixmap)
            return;
        ErrorTrap trap(d());
        XFreePixmap(d(), m_pixmap);
        m_pixmap = 0;
    }

    // Its damage is in its own pixels; where it lies was found by the last size().
    std::optional<std::pair<int, int>> origin_of(Drawable) override {
        return std::pair{m_origin_x, m_origin_y};
    }

    bool on_event(const XEvent& e) override {
        if (e.type == DestroyNotify &&
            (e.xdestroywindow.window == m_client || e.xdestroywindow.window == m_top))
            m_closed = true;
        // A new size or a new mapping gives the window a new pixmap.
        if (e.type == ConfigureNotify || e.type == MapNotify || e.type == UnmapNotify)
            drop_pixmap();
        return true;
    }

    Window m_client;
    Window m_top;
    bool m_closed = false;
    Pixmap m_pixmap = 0;
    std::optional<Rect> m_crop; // the visible frame inside the top-level, from size()
    int m_depth = 24;
    Visual* m_visual = nullptr;
    int m_origin_x = 0, m_origin_y = 0;
};

} // namespace

std::unique_ptr<Capture> make_window_capture(DisplayPtr display, CapturePointer with_pointer, Window client,
                                             Window top) {
    return std::make_unique<WindowCapture>(std::move(display), with_pointer, client, top);
}

} // namespace vexlo::platform::x11
