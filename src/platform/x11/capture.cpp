#include "platform/x11/capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "platform/x11/connection_queries.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

bool extensions_present(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XCompositeQueryExtension(d, &event_base, &error_base) &&
           XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2) &&
           XDamageQueryExtension(d, &event_base, &error_base) &&
           XFixesQueryExtension(d, &event_base, &error_base) &&
           XRenderQueryExtension(d, &event_base, &error_base);
}

// Reads pictures into shared-memory images taken in turn, so a picture stays as it was read for
// the next stable_reads reads. Without XShm (a remote server) each read is a plain one that
// replaces the one before.
class ImageReader {
  public:
    explicit ImageReader(Display* d) : m_display(d), m_shm(XShmQueryExtension(d)) {}
    ~ImageReader() {
        for (auto& image : m_images)
            image.release(m_display);
        m_plain.release(m_display);
    }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    XImage* read(Drawable from, int x, int y, std::uint32_t w, std::uint32_t h, int depth, Visual* visual) {
        if (m_shm) {
            Image& next = m_images[m_next];
            if (next.ensure_shm(m_display, w, h, depth, visual, m_shm)) {
                m_next = (m_next + 1) % m_images.size();
                m_stable = true;
                ReplyTrap trap(m_display); // a failed read comes back in place of its reply
                if (XShmGetImage(m_display, from, next.image, x, y, AllPlanes) && !trap.failed())
                    return usable(next.image);
                return nullptr;
            }
        }
        m_stable = false;
        m_plain.release(m_display);
        ReplyTrap trap(m_display);
        m_plain.image = XGetImage(m_display, from, x, y, w, h, AllPlanes, ZPixmap);
        if (!m_plain.image || trap.failed())
            return nullptr;
        return usable(m_plain.image);
    }

    // Whether the last picture read stays intact for the next stable_reads reads.
    bool stable() const { return m_stable; }

  private:
    static XImage* usable(XImage* image) { return image && image->bits_per_pixel == 32 ? image : nullptr; }

    struct Image {
        XImage* image = nullptr;
        bool in_shm = false;
        XShmSegmentInfo segment{};
        std::uint32_t w = 0, h = 0;
        int depth = 0;
        Visual* visual = nullptr;

        // Makes this a shared-memory image of the size asked; false (and `shm` off when the
        // server can't attach it) when it can't be.
        bool ensure_shm(Display* d, std::uint32_t w_, std::uint32_t h_, int depth_, Visual* visual_,
                        bool& shm) {
            if (image && in_shm && w == w_ && h == h_ && depth == depth_ && visual == visual_)
                return true;
            release(d);
            image = XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment, w_,
                                    h_);
            if (!image)
                return false;
            std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * h_;
            segment.shmid = shmget(IPC_PRIVATE, std::max<std::size_t>(bytes, 1), IPC_CREAT | 0600);
            if (segment.shmid < 0) {
                XDestroyImage(image);
                image = nullptr;
                shm = false;
                return false;
            }
            segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
            segment.readOnly = False;
            ErrorTrap trap(d);
            XShmAttach(d, &segment);
            bool attached = !trap.failed();
            // Marked for removal now: it goes away with the last detach, even if we crash.
            shmctl(segment.shmid, IPC_RMID, nullptr);
            in_shm = true;
            w = w_, h = h_, depth = depth_, visual = visual_;
            if (!attached) {
                release(d);
                shm = false; // a remote server: plain reads from now on
                return false;
            }
            return true;
        }

        void release(Display* d) {
            if (!image)
                return;
            if (in_shm) {
                ErrorTrap trap(d);
                XShmDetach(d, &segment);
                trap.failed();
                shmdt(segment.shmaddr);
                image->data = nullptr;
            }
            XDestroyImage(image);
            image = nullptr;
            in_shm = false;
        }
    };

    Display* m_display;
    bool m_shm;
    bool m_stable = false;
    std::array<Image, stable_reads + 1> m_images;
    std::size_t m_next = 0;
    Image m_plain; // the last plain read
};

// Draws the pointer's picture (premultiplied ARGB) over BGRx pixels whose top-left corner
// is at `origin` in root pixels; returns where it went, in root pixels.
std::optional<Rect> draw_pointer(const XFixesCursorImage* cursor, XImage* image, int origin_x, int origin_y) {
    int left = cursor->x - cursor->xhot - origin_x, top = cursor->y - cursor->yhot - origin_y;
    const Rect drawn = Rect::at(left + origin_x, top + origin_y, cursor->width, cursor->height);
    for (int cy = 0; cy < cursor->height; ++cy) {
        int y = top + cy;
        if (y < 0 || y >= image->height)
            continue;
        auto* row = reinterpret_cast<std::uint8_t*>(image->data) +
                    static_cast<std::size_t>(y) * image->bytes_per_line;
        for (int cx = 0; cx < cursor->width; ++cx) {
            int x = left + cx;
            if (x < 0 || x >= image->width)
                continue;
            auto p = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
            std::uint32_t a = p >> 24;
            if (a == 0)
                continue;
            std::uint8_t* px = row + x * 4;
            for (int c = 0; c < 3; ++c) {
                std::uint32_t src = (p >> (8 * c)) & 0xFF;
                px[c] =
                    static_cast<std::uint8_t>(std::min<std::uint32_t>(255, src + px[c] * (255 - a) / 255));
            }
        }
    }
    return drawn;
}

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

// How often the pointer is asked for where its movements come as events.
constexpr auto pointer_check = std::chrono::seconds(1);

// What both kinds of source share: the connection, change events and the pointer.
class CaptureBase : public Capture {
  public:
    CaptureBase(DisplayPtr display, CapturePointer with_pointer)
        : m_display(std::move(display)), m_reader(m_display.get()), m_pointer(with_pointer) {
        int error_base = 0;
        XDamageQueryExtension(d(), &m_damage_event, &error_base);
        XFixesQueryExtension(d(), &m_fixes_event, &error_base);
        XFixesSelectCursorInput(d(), root(), XFixesDisplayCursorNotifyMask);
        m_xi_opcode = select_raw_input(d(), {XI_RawMotion}).value_or(-1);
        m_damaged = XFixesCreateRegion(d(), nullptr, 0);
        m_after = XFixesCreateRegion(d(), nullptr, 0);
        m_part = XFixesCreateRegion(d(), nullptr, 0);
    }
    ~CaptureBase() override {
        if (m_damage) {
            ErrorTrap trap(d());
            XDamageDestroy(d(), m_damage);
        }
        if (!lost()) {
            for (XserverRegion region : {m_damaged, m_after, m_part})
                XFixesDestroyRegion(d(), region);
        }
    }

    bool wait_for_change(std::chrono::milliseconds limit) override {
        auto until = Clock::now() + limit;
        if (std::exchange(m_change_pending, false)) {
            drain_events();
            return true;
        }
        for (;;) {
            if (lost()) { // the socket stays readable at its end: no busy loop over it
                std::this_thread::sleep_until(until);
                return false;
            }
            bool changed = drain_events();
            // The pointer's own movements come as events; it is asked for only now and then, for
            // a jump no device made (a program warping it), or at each wait where the server
            // tells of no movements.
            auto now = Clock::now();
            if (m_xi_opcode < 0 || now - m_pointer_asked >= pointer_check) {
                m_pointer_asked = now;
                changed = pointer_moved() || changed;
            }
            if (changed)
                return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            if (left <= 0)
                return false;
            pollfd fd{ConnectionNumber(d()), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    bool lost() override { return connection_lost(d()); }

  protected:
    Display* d() const { return m_display.get(); }
    Window root() const { return DefaultRootWindow(m_display.get()); }

    void watch_damage(Drawable drawable) {
        ErrorTrap trap(d());
        if (m_damage)
            XDamageDestroy(d(), m_damage);
        m_damage = XDamageCreate(d(), drawable, XDamageReportNonEmpty);
        if (trap.failed())
            m_damage = 0;
    }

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
    std::optional<CapturedFrame> finish_read(XImage* image, const Rect& area, bool composed) {
        if (!image) {
            m_every_row = true; // what changed meanwhile is not known to the next read
            return std::nullopt;
        }
        // The read's reply came after every event of what it shows: those still queued may
        // tell of rows it shows changed, and count for the next read as well.
        m_after_read = true;
        m_change_pending = drain_events(true) || m_change_pending;
        m_after_read = false;
        std::optional<Rect> pointer;
        if (m_pointer == CapturePointer::Drawn) {
            // Asked for again only when it may have moved or changed its look.
            if (std::exchange(m_cursor_stale, false) || !m_cursor)
                m_cursor.reset(XFixesGetCursorImage(d()));
            if (m_cursor)
                pointer = draw_pointer(m_cursor.get(), image, area.left, area.top);
        }
        const bool every =
            m_every_row || m_every_row_after || m_last_area != area || m_last_composed != composed;
        m_every_row = std::exchange(m_every_row_after, false);
        ChangedRows rows = every ? ChangedRows::every() : ChangedRows{};
        XFixesUnionRegion(d(), m_damaged, m_damaged, m_after);
        if (!every) {
            int count = 0;
            if (XRectangle* rects = XFixesFetchRegion(d(), m_damaged, &count)) {
                for (int i = 0; i < count; ++i) {
                    Rect r =
                        intersect(Rect::at(rects[i].x, rects[i].y, rects[i].width, rects[i].height), area);
                    rows.add(r.top - area.top, r.bottom - area.top);
                }
                XFree(rects);
            }
            for (const auto& p : {m_last_pointer, pointer}) {
                if (p)
                    rows.add(p->top - area.top, p->bottom - area.top);
            }
            rows = rows.shifted(0, area.height());
        }
        XFixesCopyRegion(d(), m_damaged, m_after);
        XFixesSetRegion(d(), m_after, nullptr, 0);
        m_last_pointer = pointer;
        m_last_area = area;
        m_last_composed = composed;
        return CapturedFrame{
            {reinterpret_cast<const std::uint8_t*>(image->data), static_cast<std::uint32_t>(image->width),
             static_cast<std::uint32_t>(image->height), static_cast<std::uint32_t>(image->bytes_per_line)},
            m_reader.stable(),
            std::move(rows)};
    }

    DisplayPtr m_display;
    ImageReader m_reader;

  private:
    CapturePointer m_pointer;
    // Takes the events (only those already queued with `queued`): the damaged parts go into the
    // region of the next read, in root pixels, whether or not they count as a change.
    bool drain_events(bool queued = false) {
        // A window's damage is subtracted without waiting for an error: the window, and its
        // damage with it, may be gone by then, which is of no matter.
        ReplyTrap trap(d());
        bool changed = false;
        while (queued ? XEventsQueued(d(), QueuedAlready) : XPending(d())) {
            XEvent event;
            XNextEvent(d(), &event);
            if (event.type == m_damage_event + XDamageNotify) {
                const auto& damage = reinterpret_cast<XDamageNotifyEvent&>(event);
                XDamageSubtract(d(), damage.damage, None, m_part);
                add_damage(damage.drawable);
                changed =
                    (damage.damage == m_damage ? on_watched_damage() : on_damage(damage.drawable)) || changed;
            } else if (event.type == m_fixes_event + XFixesCursorNotify) {
                changed = m_cursor_stale = true;
            } else if (event.type == GenericEvent && event.xcookie.extension == m_xi_opcode) {
                // The pointer moved (the event's data, unclaimed, goes with the next event).
                changed = m_cursor_stale = true;
            } else if (on_event(event)) {
                changed = true;
                // A window shown, moved or gone: not told as rows.
                (m_after_read ? m_every_row_after : m_every_row) = true;
            }
        }
        return changed;
    }

    // The part just subtracted from `drawable`'s damage, added to the next read's rows.
    void add_damage(Drawable drawable) {
        auto origin = origin_of(drawable);
        if (!origin) {
            (m_after_read ? m_every_row_after : m_every_row) = true;
            return;
        }
        XFixesTranslateRegion(d(), m_part, origin->first, origin->second);
        XserverRegion into = m_after_read ? m_after : m_damaged;
        XFixesUnionRegion(d(), into, into, m_part);
    }

    bool pointer_moved() {
        Window root_out = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d(), root(), &root_out, &child, &x, &y, &wx, &wy, &mask))
            return false;
        bool moved = x != m_pointer_x || y != m_pointer_y;
        m_pointer_x = x, m_pointer_y = y;
        m_cursor_stale = m_cursor_stale || moved;
        return moved;
    }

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

// A window, read from the picture the server keeps of its top-level (frame included).
class WindowCapture final : public CaptureBase {
  public:
    WindowCapture(DisplayPtr display, CapturePointer with_pointer, Window client, Window top)
        : CaptureBase(std::move(display), with_pointer), m_client(client), m_top(top) {
        XCompositeRedirectSubwindows(d(), root(), CompositeRedirectAutomatic);
        XSelectInput(d(), m_top, StructureNotifyMask);
        if (m_client != m_top)
            XSelectInput(d(), m_client, StructureNotifyMask);
        watch_damage(m_top);
    }
    ~WindowCapture() override { drop_pixmap(); }

    std::optional<Size> size() override {
        m_crop.reset();
        ErrorTrap trap(d());
        XWindowAttributes a;
        if (m_closed || !XGetWindowAttributes(d(), m_top, &a) || trap.failed()) {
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
        m_crop = Rect{inside.left - x, inside.top - y, inside.right - x, inside.bottom - y};
        return Size{static_cast<std::uint32_t>(inside.width()), static_cast<std::uint32_t>(inside.height())};
    }

    std::optional<CapturedFrame> read(const Rect& box) override {
        if (!m_crop || box.empty())
            return std::nullopt;
        if (!m_pixmap) {
            ErrorTrap trap(d());
            m_pixmap = XCompositeNameWindowPixmap(d(), m_top);
            if (trap.failed()) {
                m_pixmap = 0;
                return std::nullopt;
            }
        }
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

namespace {

// A connection of the capture's own, on a display that has what capture needs.
Result<DisplayPtr> open_capture_display() {
    auto display = open_display();
    if (!display)
        return fail(display.error());
    if (!extensions_present(display->get()))
        return fail(
            "This display can't be recorded: it lacks the Composite, Damage, XFixes or Render extension.");
    return display;
}

} // namespace

Result<std::unique_ptr<Capture>> Capture::open_monitor(std::uint64_t handle) {
    auto display = open_capture_display();
    if (!display)
        return fail(display.error());
    auto monitors = list_monitors(display->get());
    auto found =
        std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return m.handle == handle; });
    if (found == monitors.end() || found->bounds.empty())
        return fail("That screen or window can't be recorded (it may have closed or be minimized)");
    return std::unique_ptr<Capture>(
        std::make_unique<MonitorCapture>(std::move(*display), CapturePointer::Drawn, handle, found->bounds));
}

Result<std::unique_ptr<Capture>> Capture::open_window(std::uint64_t window, CapturePointer with_pointer) {
    auto display = open_capture_display();
    if (!display)
        return fail(display.error());
    auto top = window_exists(display->get(), window) ? top_level_of(display->get(), window) : std::nullopt;
    if (!top)
        return fail("That screen or window can't be recorded (it may have closed or be minimized)");
    return std::unique_ptr<Capture>(
        std::make_unique<WindowCapture>(std::move(*display), with_pointer, window, *top));
}

Result<void> redirect_top_levels() {
    static std::mutex lock;
    static DisplayPtr keeper; // the redirection lasts as long as this connection
    std::scoped_lock hold(lock);
    if (keeper)
        return {};
    auto display = open_display();
    if (!display)
        return fail(display.error());
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(display->get(), &event_base, &error_base))
        return fail("The display has no Composite extension, so covered windows can't be recorded.");
    ErrorTrap trap(display->get());
    XCompositeRedirectSubwindows(display->get(), DefaultRootWindow(display->get()),
                                 CompositeRedirectAutomatic);
    if (trap.failed())
        return fail("The display refused to keep window pictures off screen.");
    keeper = std::move(*display);
    return {};
}

void hide_from_capture(std::uint64_t window) {
    if (std::getenv("VEXLO_SHOW_BAR_IN_CAPTURE"))
        return;
    Display* d = thread_display();
    if (!d)
        return;
    ErrorTrap trap(d);
    unsigned long on = 1;
    XChangeProperty(d, window, atom(d, no_capture_property), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&on), 1);
    if (trap.failed())
        log_line("x11", "couldn't keep window {} out of captures", window);
}

void show_in_capture(std::uint64_t window) {
    Display* d = thread_display();
    if (!d)
        return;
    ErrorTrap trap(d);
    XDeleteProperty(d, window, atom(d, no_capture_property));
    if (trap.failed())
        log_line("x11", "couldn't let window {} into captures", window);
}

} // namespace vexlo::platform::x11
