#include "platform/x11/monitor_capture.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/x11/capture_base.hpp"
#include "platform/x11/connection_queries.hpp"

namespace vexlo::platform::x11 {

namespace {

// How long after a change of a shown window the screen's own repaints count as changes too: a
// compositing manager paints the change onto the screen a little after the window drew it.
constexpr auto repaint_settle = std::chrono::milliseconds(100);

// A monitor: the screen read straight, or composed without the marked windows.
//
// What changed is told by the damage of each shown top-level, so a marked window (ours) that
// repaints, or a window off the monitor, never makes a new picture; nor do marked windows
// appearing, moving or going away. The root's own damage only counts for a short while after a
// change, and only while the screen is read straight, to catch the compositing manager's repaint
// of the change.
class MonitorCapture final : public CaptureBase {
  public:
    MonitorCapture(DisplayPtr display, CapturePointer with_pointer, std::uint64_t handle, Rect bounds)
        : CaptureBase(std::move(display), with_pointer), m_handle(handle), m_bounds(bounds) {
        XCompositeRedirectSubwindows(d(), root(), CompositeRedirectAutomatic);
        XSelectInput(d(), root(), SubstructureNotifyMask | PropertyChangeMask);
        watch_damage(root());
        load_top_levels();
        m_checked = Clock::now();
    }
    ~MonitorCapture() override {
        for (auto& [id, top] : m_tops) {
            free_picture(top);
            unwatch(top);
        }
        drop_composition();
    }

    bool wait_for_change(std::chrono::milliseconds limit) override {
        if (std::exchange(m_marks_changed, false)) {
            CaptureBase::wait_for_change(std::chrono::milliseconds(0));
            return true;
        }
        return CaptureBase::wait_for_change(limit);
    }

    std::optional<Size> size() override {
        refresh();
        if (m_closed)
            return std::nullopt;
        return Size{static_cast<std::uint32_t>(m_bounds.width()),
                    static_cast<std::uint32_t>(m_bounds.height())};
    }

    std::optional<CapturedFrame> read(const Rect& box) override {
        Rect area{m_bounds.left + box.left, m_bounds.top + box.top, m_bounds.left + box.right,
                  m_bounds.top + box.bottom};
        if (area.empty())
            return std::nullopt;
        auto w = static_cast<std::uint32_t>(area.width()), h = static_cast<std::uint32_t>(area.height());
        XImage* image = nullptr;
        const bool composed = marked_over(area);
        if (composed)
            image = compose(area);
        else
            image = m_reader.read(root(), area.left, area.top, w, h, DefaultDepth(d(), DefaultScreen(d())),
                                  DefaultVisual(d(), DefaultScreen(d())));
        return finish_read(image, area, composed);
    }

    bool closed() override {
        if (lost())
            return true;
        refresh();
        return m_closed;
    }

  private:
    struct TopLevel {
        Rect rect;
        bool viewable = false;
        bool marked = false;
        bool input_only = false;
        Visual* visual = nullptr;
        int depth = 0;
        Picture picture = 0;
        Damage damage = 0; // while it may show
    };

    // Once a second: is the monitor still there (and where), and which windows are marked.
    void refresh() {
        auto now = Clock::now();
        if (now - m_checked < std::chrono::seconds(1))
            return;
        m_checked = now;
        auto monitors = list_monitors(d());
        auto found = std::find_if(monitors.begin(), monitors.end(),
                                  [&](const Monitor& m) { return m.handle == m_handle; });
        if (found == monitors.end())
            m_closed = true;
        else
            m_bounds = found->bounds;
        // All marks in one go: a few round trips however many windows there are.
        std::vector<Window> viewable;
        for (auto& [id, top] : m_tops)
            if (top.viewable)
                viewable.push_back(id);
        const std::vector<bool> marks = marked_no_capture(d(), viewable);
        for (std::size_t i = 0; i < viewable.size(); ++i) {
            TopLevel& top = m_tops[viewable[i]];
            bool before = shows(top);
            top.marked = marks[i];
            watch(viewable[i], top);
            if (before != shows(top)) {
                m_marks_changed = true;
                every_row_changes(); // a window left out of the picture, or back in
            }
        }
    }

    void load_top_levels() {
        ErrorTrap trap(d());
        Window root_out = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d(), root(), &root_out, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            add(children[i]);
        if (children)
            XFree(children);
    }

    void add(Window id) {
        ErrorTrap trap(d());
        XWindowAttributes a;
        if (!XGetWindowAttributes(d(), id, &a) || trap.failed())
            return;
        TopLevel& top = m_tops[id];
        free_picture(top);
        top.rect = {a.x + a.border_width, a.y + a.border_width, a.x + a.border_width + a.width,
                    a.y + a.border_width + a.height};
        top.viewable = a.map_state == IsViewable;
        top.input_only = a.c_class == InputOnly;
        top.visual = a.visual;
        top.depth = a.depth;
        top.marked = top.viewable && marked_no_capture(d(), id);
        watch(id, top);
    }

    // Whether the window may show in the picture: viewable, not marked, on the monitor.
    bool shows(const TopLevel& top) const {
        return top.viewable && !top.marked && !top.input_only && !intersect(top.rect, m_bounds).empty();
    }

    // Damage is watched on every viewable unmarked window, wherever it lies, since it may move
    // onto the monitor.
    void watch(Window id, TopLevel& top) {
        bool wanted = top.viewable && !top.marked && !top.input_only;
        if (wanted == (top.damage != 0))
            return;
        if (!wanted)
            return unwatch(top);
        ErrorTrap trap(d());
        top.damage = XDamageCreate(d(), id, XDamageReportNonEmpty);
        if (trap.failed())
            top.damage = 0;
    }

    void unwatch(TopLevel& top) {
        if (!top.damage)
            return;
        ErrorTrap trap(d()); // the window, and its damage with it, may be gone already
        XDamageDestroy(d(), top.damage);
        top.damage = 0;
    }

    // A change that shows: the screen's repaints count for a while from now.
    bool shown_change() {
        m_settle_until = Clock::now() + repaint_settle;
        return true;
    }

    bool on_damage(Drawable drawable) override {
        auto it = m_tops.find(drawable);
        return it != m_tops.end() && shows(it->second) && shown_change();
    }

    std::optional<std::pair<int, int>> origin_of(Drawable drawable) override {
        if (drawable == root())
            return std::pair{0, 0};
        auto it = m_tops.find(drawable);
        if (it == m_tops.end())
            return std::nullopt;
        return std::pair{it->second.rect.left, it->second.rect.top};
    }

    // Only a straight read of the screen waits for the repaint; a composed one reads the windows.
    bool on_watched_damage() override { return Clock::now() < m_settle_until && !marked_over(m_bounds); }

    // Forgets a window; true when it showed.
    bool remove(Window id) {
        auto it = m_tops.find(id);
        if (it == m_tops.end())
            return false;
        bool showed = shows(it->second);
        free_picture(it->second);
        unwatch(it->second);
        m_tops.erase(it);
        return showed;
    }

    void free_picture(TopLevel& top) {
        if (!top.picture)
            return;
        ErrorTrap trap(d());
        XRenderFreePicture(d(), top.picture);
        top.picture = 0;
    }

    bool on_event(const XEvent& e) override {
        bool showing = false;
        switch (e.type) {
        case CreateNotify:
            if (e.xcreatewindow.parent == root())
                add(e.xcreatewindow.window); // not mapped yet: nothing shows
            return false;
        case DestroyNotify:
            showing = remove(e.xdestroywindow.window);
            break;
        case ReparentNotify:
            if (e.xreparent.parent != root()) {
                showing = remove(e.xreparent.window);
            } else {
                add(e.xreparent.window);
                auto it = m_tops.find(e.xreparent.window);
                showing = it != m_tops.end() && shows(it->second);
            }
            break;
        case MapNotify:
            if (auto it = m_tops.find(e.xmap.window); it != m_tops.end()) {
                add(e.xmap.window);
                showing = shows(it->second);
            }
            break;
        case UnmapNotify:
            if (auto it = m_tops.find(e.xunmap.window); it != m_tops.end()) {
                showing = shows(it->second);
                it->second.viewable = false;
                unwatch(it->second);
            }
            break;
        case ConfigureNotify:
            // A move, a new size or a new place in the stacking order.
            if (auto it = m_tops.find(e.xconfigure.window); it != m_tops.end()) {
                const auto& c = e.xconfigure;
                showing = shows(it->second);
                it->second.rect = {c.x + c.border_width, c.y + c.border_width, c.x + c.border_width + c.width,
                                   c.y + c.border_width + c.height};
                showing = showing || shows(it->second);
            }
            break;
        case PropertyNotify:
            // Of the root's properties only the background's shows (a wallpaper, or a colour
            // set with xsetroot).
            showing = e.xproperty.atom == atom(d(), "_XROOTPMAP_ID") ||
                      e.xproperty.atom == atom(d(), "_XSETROOT_ID");
            if (showing) {
                m_bare.reset();
                m_bare_tried = {};
            }
            break;
        default:
            showing = true;
            break;
        }
        return showing && shown_change();
    }

    bool marked_over(const Rect& area) const {
        return std::any_of(m_tops.begin(), m_tops.end(), [&](const auto& entry) {
            const TopLevel& top = entry.second;
            return top.viewable && top.marked && !intersect(top.rect, area).empty();
        });
    }

    void drop_composition() {
        ErrorTrap trap(d());
        if (m_target)
            XRenderFreePicture(d(), m_target);
        if (m_pixmap)
            XFreePixmap(d(), m_pixmap);
        m_target = 0, m_pixmap = 0;
    }

    // The area painted from the root's background picture and every viewable unmarked window,
    // bottom to top, into a pixmap of our own.
    XImage* compose(const Rect& area) {
        auto w = static_cast<std::uint32_t>(area.width()), h = static_cast<std::uint32_t>(area.height());
        int screen = DefaultScreen(d());
        int depth = DefaultDepth(d(), screen);
        Visual* visual = DefaultVisual(d(), screen);
        XRenderPictFormat* format = XRenderFindVisualFormat(d(), visual);
        if (!format)
            return nullptr;
        if (!m_pixmap || m_pixmap_w != w || m_pixmap_h != h) {
            drop_composition();
            m_pixmap = XCreatePixmap(d(), root(), w, h, static_cast<unsigned>(depth));
            m_target = XRenderCreatePicture(d(), m_pixmap, format, 0, nullptr);
            m_pixmap_w = w, m_pixmap_h = h;
        }
        ErrorTrap trap(d());
        auto background = long_property(d(), root(), atom(d(), "_XROOTPMAP_ID"), XA_PIXMAP, 1);
        const bool wallpaper = background && !background->empty();
        // Without a wallpaper the bare desktop shows as the screen shows it, as in a snip.
        // While windows cover the whole screen there is nothing to read: it is tried once a second.
        if (!wallpaper && !m_bare && Clock::now() - m_bare_tried >= std::chrono::seconds(1)) {
            m_bare_tried = Clock::now();
            m_bare = bare_desktop();
        }
        const std::uint32_t rgb = wallpaper ? 0 : m_bare.value_or(0);
        const auto channel = [](std::uint32_t v) { return static_cast<unsigned short>((v & 0xFF) * 0x101); };
        const XRenderColor fill{channel(rgb >> 16), channel(rgb >> 8), channel(rgb), 0xFFFF};
        XRenderFillRectangle(d(), PictOpSrc, m_target, &fill, 0, 0, w, h);
        if (wallpaper) {
            Picture picture = XRenderCreatePicture(d(), (*background)[0], format, 0, nullptr);
            XRenderComposite(d(), PictOpSrc, picture, None, m_target, area.left, area.top, 0, 0, 0, 0, w, h);
            XRenderFreePicture(d(), picture);
        }
        Window root_out = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d(), root(), &root_out, &parent, &children, &count) && children) {
            for (unsigned i = 0; i < count; ++i) {
                auto it = m_tops.find(children[i]);
                if (it == m_tops.end())
                    continue;
                TopLevel& top = it->second;
                Rect part = intersect(top.rect, area);
                if (!top.viewable || top.marked || top.input_only || part.empty())
                    continue;
                if (!top.picture) {
                    XRenderPictFormat* top_format = XRenderFindVisualFormat(d(), top.visual);
                    if (!top_format)
                        continue;
                    XRenderPictureAttributes pa{};
                    pa.subwindow_mode = IncludeInferiors;
                    top.picture = XRenderCreatePicture(d(), children[i], top_format, CPSubwindowMode, &pa);
                }
                int op = top.depth == 32 ? PictOpOver : PictOpSrc;
                XRenderComposite(d(), op, top.picture, None, m_target, part.left - top.rect.left,
                                 part.top - top.rect.top, 0, 0, part.left - area.left, part.top - area.top,
                                 static_cast<unsigned>(part.width()), static_cast<unsigned>(part.height()));
            }
        }
        if (children)
            XFree(children);
        if (trap.failed()) {
            // A window went away mid-way; the next frame starts from fresh pictures.
            for (auto& [id, top] : m_tops)
                free_picture(top);
        }
        return m_reader.read(m_pixmap, 0, 0, w, h, depth, visual);
    }

    std::uint64_t m_handle;
    Rect m_bounds;
    bool m_closed = false;
    bool m_marks_changed = false; // a shown window was marked, or a marked one no longer is
    Clock::time_point m_checked;
    Clock::time_point m_settle_until;
    std::unordered_map<Window, TopLevel> m_tops;
    Pixmap m_pixmap = 0;
    Picture m_target = 0;
    std::uint32_t m_pixmap_w = 0, m_pixmap_h = 0;
    std::optional<std::uint32_t> m_bare; // the bare desktop's colour, read again when it may change
    Clock::time_point m_bare_tried;

    // The bare desktop's colour where no viewable window covers the screen.
    std::optional<std::uint32_t> bare_desktop() {
        std::vector<Rect> covered;
        for (const auto& [id, top] : m_tops)
            if (top.viewable && !top.input_only)
                covered.push_back(top.rect);
        const Rect whole{0, 0, DisplayWidth(d(), DefaultScreen(d())), DisplayHeight(d(), DefaultScreen(d()))};
        return bare_desktop_rgb(d(), whole, covered);
    }
};

} // namespace

std::unique_ptr<Capture> make_monitor_capture(DisplayPtr display, CapturePointer with_pointer,
                                              std::uint64_t handle, const Rect& bounds) {
    return std::make_unique<MonitorCapture>(std::move(display), with_pointer, handle, bounds);
}

} // namespace vexlo::platform::x11
