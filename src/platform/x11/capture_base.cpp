#include "platform/x11/capture_base.hpp"

#include <X11/Xutil.h>
#include <algorithm>
#include <poll.h>
#include <thread>

namespace vexlo::platform::x11 {

namespace {

// How often the pointer is asked for where its movements come as events.
constexpr auto pointer_check = std::chrono::seconds(1);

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

} // namespace

CaptureBase::CaptureBase(DisplayPtr display, CapturePointer with_pointer)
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

CaptureBase::~CaptureBase() {
    if (m_damage) {
        ErrorTrap trap(d());
        XDamageDestroy(d(), m_damage);
    }
    if (!lost()) {
        for (XserverRegion region : {m_damaged, m_after, m_part})
            XFixesDestroyRegion(d(), region);
    }
}

bool CaptureBase::wait_for_change(std::chrono::milliseconds limit) {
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

void CaptureBase::watch_damage(Drawable drawable) {
    ErrorTrap trap(d());
    if (m_damage)
        XDamageDestroy(d(), m_damage);
    m_damage = XDamageCreate(d(), drawable, XDamageReportNonEmpty);
    if (trap.failed())
        m_damage = 0;
}

std::optional<CapturedFrame> CaptureBase::finish_read(XImage* image, const Rect& area, bool composed) {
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
    const bool every = m_every_row || m_every_row_after || m_last_area != area || m_last_composed != composed;
    m_every_row = std::exchange(m_every_row_after, false);
    ChangedRows rows = every ? ChangedRows::every() : ChangedRows{};
    XFixesUnionRegion(d(), m_damaged, m_damaged, m_after);
    if (!every) {
        int count = 0;
        if (XRectangle* rects = XFixesFetchRegion(d(), m_damaged, &count)) {
            for (int i = 0; i < count; ++i) {
                Rect r = intersect(Rect::at(rects[i].x, rects[i].y, rects[i].width, rects[i].height), area);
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
    return CapturedFrame{{reinterpret_cast<const std::uint8_t*>(image->data),
                          static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height),
                          static_cast<std::uint32_t>(image->bytes_per_line)},
                         m_reader.stable(),
                         std::move(rows)};
}

bool CaptureBase::drain_events(bool queued) {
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

void CaptureBase::add_damage(Drawable drawable) {
    auto origin = origin_of(drawable);
    if (!origin) {
        (m_after_read ? m_every_row_after : m_every_row) = true;
        return;
    }
    XFixesTranslateRegion(d(), m_part, origin->first, origin->second);
    XserverRegion into = m_after_read ? m_after : m_damaged;
    XFixesUnionRegion(d(), into, into, m_part);
}

bool CaptureBase::pointer_moved() {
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

} // namespace vexlo::platform::x11
