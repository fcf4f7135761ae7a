/*
 * Keeps a scaled picture of one X window up to date inside a child window of another.
 * WindowCopy::open checks the ids, the extensions and both windows on a fresh connection, creates
 * the child unmapped and hands both to XWindowCopy, whose thread does the moving, painting and
 * clean-up. place() sends nothing itself: it leaves a box under the lock, which the thread takes
 * up on its next turn. Damage on the source, an exposed child, a new box or the one-second refresh
 * make a repaint due. The free functions at the end each answer one question on the calling
 * thread's connection.
 */
#include "platform/x11/window_copy.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <array>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <string>

#include "base/thread.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// At most this often the copy is painted again, and at least once a second.
constexpr auto kPaintEvery = std::chrono::milliseconds(33);
constexpr auto kRefreshEvery = std::chrono::seconds(1);

// The inlay page's own background, shown while the source shows nothing.
constexpr XRenderColor kDark{0x0E0E, 0x0F0F, 0x1212, 0xFFFF};

// _GTK_FRAME_EXTENTS: the client-side shadow around a window's own area (left, right, top,
// bottom); zeros when there is none.
std::array<long, 4> shadow_of(Display* d, Window w) {
    auto items = long_property(d, w, atom(d, "_GTK_FRAME_EXTENTS"), XA_CARDINAL, 4);
    std::array<long, 4> out{};
    // Anything but four items counts as no shadow. The cap of 65,536 exceeds the widest X window
    // (65,535), so an absurd extent still makes the client area negative, which the callers
    // reject, and the sums can't overflow.
    if (items && items->size() == 4)
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<long>(std::min<unsigned long>((*items)[i], 1 << 16));
    return out;
}

bool copy_extensions_present(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The bases are thrown away here; run() asks for Damage's again. Composite must be 0.2 or
    // newer: 0.1 fails on the minor number, 1.0 passes on the major.
    return XCompositeQueryExtension(d, &event_base, &error_base) &&
           XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2) &&
           XDamageQueryExtension(d, &event_base, &error_base) &&
           XRenderQueryExtension(d, &event_base, &error_base);
}

class XWindowCopy final : public WindowCopy {
  public:
    XWindowCopy(DisplayPtr display, Window source, Window child, Visual* visual, int depth)
        : m_display(std::move(display)), m_source(source), m_child(child), m_visual(visual), m_depth(depth) {
        m_thread = start_thread("window-copy", [this](std::stop_token stop) { run(stop); });
    }

    ~XWindowCopy() override {
        // The loop sees the request at the top of its next turn, so the join can take one poll
        // timeout plus a paint.
        m_thread.request_stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    void place(const Rect& box) override {
        std::scoped_lock lock(m_lock);
        m_box = box;
        m_moved = true;
    }

  private:
    Display* d() const { return m_display.get(); }

    void run(std::stop_token stop) {
        int damage_event = 0, damage_error = 0;
        XDamageQueryExtension(d(), &damage_event, &damage_error);
        Damage damage = 0;
        Picture window_picture = 0;
        {
            ErrorTrap trap(d());
            XSelectInput(d(), m_child, ExposureMask);
            // With this level the server sends one event when the damage goes from none to some,
            // then stays quiet until it is subtracted.
            damage = XDamageCreate(d(), m_source, XDamageReportNonEmpty);
            window_picture =
                XRenderCreatePicture(d(), m_child, XRenderFindVisualFormat(d(), m_visual), 0, nullptr);
            // X ids are chosen by the client, so a refused request still leaves a non-zero id.
            // Clearing it keeps the end of run() from destroying a damage object that was never
            // made; the one-second refresh paints without it.
            if (trap.failed())
                damage = 0;
        }
        std::optional<Rect> box;
        bool dirty = false;
        auto painted = Clock::now() - kRefreshEvery;
        while (!stop.stop_requested()) {
            {
                std::scoped_lock lock(m_lock);
                if (m_moved) {
                    box = m_box;
                    m_moved = false;
                    dirty = true;
                    if (box && !box->empty()) {
                        ErrorTrap trap(d());
                        XMoveResizeWindow(d(), m_child, box->left, box->top,
                                          static_cast<unsigned>(box->width()),
                                          static_cast<unsigned>(box->height()));
                        // Mapped here and not at creation, so the child stays out of sight until
                        // it has a non-empty box.
                        XMapWindow(d(), m_child);
                    }
                }
            }
            while (XPending(d())) {
                XEvent event;
                XNextEvent(d(), &event);
                if (event.type == damage_event + XDamageNotify) {
                    ErrorTrap trap(d());
                    // Subtracted before the paint: a change that comes while painting then raises
                    // a new event, where subtracting afterwards would swallow it.
                    XDamageSubtract(d(), reinterpret_cast<XDamageNotifyEvent&>(event).damage, None, None);
                    dirty = true;
                } else if (event.type == Expose) {
                    dirty = true;
                }
            }
            const auto now = Clock::now();
            // The thread asks for no event when the source is minimised or comes back, so this
            // refresh catches it.
            if (now - painted >= kRefreshEvery)
                dirty = true;
            // A change that comes too soon stays in dirty for a later turn: damage 10 ms after a
            // paint waits until at least 33 ms have passed, and whatever came in between ends in
            // one paint.
            if (dirty && box && !box->empty() && now - painted >= kPaintEvery) {
                paint(window_picture, *box);
                painted = now;
                dirty = false;
            }
            // The timeout also bounds how long a stop request, a new box or an event Xlib has
            // already queued can wait, since none of these makes the socket readable.
            pollfd p{ConnectionNumber(d()), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(kPaintEvery.count()));
        }
        ErrorTrap trap(d());
        if (damage)
            XDamageDestroy(d(), damage);
        if (window_picture)
            XRenderFreePicture(d(), window_picture);
        XDestroyWindow(d(), m_child);
        (void)trap.failed(); // syncs: the child is gone before the copy is
    }

    // Draws the source scaled into a buffer the size of the box, then the buffer into the child
    // window in one step, so the copy never shows half drawn.
    void paint(Picture window_picture, const Rect& box) {
        ErrorTrap trap(d());
        const auto w = static_cast<unsigned>(box.width()), h = static_cast<unsigned>(box.height());
        XRenderPictFormat* format = XRenderFindVisualFormat(d(), m_visual);
        Pixmap pixmap = XCreatePixmap(d(), m_child, w, h, static_cast<unsigned>(m_depth));
        Picture buffer = XRenderCreatePicture(d(), pixmap, format, 0, nullptr);
        XRenderFillRectangle(d(), PictOpSrc, buffer, &kDark, 0, 0, w, h);

        XWindowAttributes a{};
        if (XGetWindowAttributes(d(), m_source, &a) && a.map_state == IsViewable) {
            auto [left, right, top, bottom] = shadow_of(d(), m_source);
            const long sw = a.width - left - right, sh = a.height - top - bottom;
            if (XRenderPictFormat* source_format = XRenderFindVisualFormat(d(), a.visual);
                source_format && sw > 0 && sh > 0) {
                XRenderPictureAttributes pa{};
                // Without this, areas covered by the source's own child windows would be left out
                // of the picture.
                pa.subwindow_mode = IncludeInferiors;
                Picture source = XRenderCreatePicture(d(), m_source, source_format, CPSubwindowMode, &pa);
                // Render's transform goes from destination to source, so the factors are source
                // over box and the offsets skip the shadow. With sw = 1200, w = 600 and left = 26,
                // box column 100 reads source column 100 × 2 + 26 = 226.
                XTransform scale{{{XDoubleToFixed(static_cast<double>(sw) / w), 0, XDoubleToFixed(left)},
                                  {0, XDoubleToFixed(static_cast<double>(sh) / h), XDoubleToFixed(top)},
                                  {0, 0, XDoubleToFixed(1)}}};
                XRenderSetPictureTransform(d(), source, &scale);
                XRenderSetPictureFilter(d(), source, const_cast<char*>(FilterBilinear), nullptr, 0);
                // A source with an alpha channel is blended onto the dark ground; one without
                // covers it.
                const int op = source_format->direct.alphaMask ? PictOpOver : PictOpSrc;
                XRenderComposite(d(), op, source, None, buffer, 0, 0, 0, 0, 0, 0, w, h);
                XRenderFreePicture(d(), source);
            }
        }
        XRenderComposite(d(), PictOpSrc, buffer, None, window_picture, 0, 0, 0, 0, 0, 0, w, h);
        XRenderFreePicture(d(), buffer);
        XFreePixmap(d(), pixmap);
        (void)trap.failed(); // a source that went away meanwhile leaves the dark box
    }

    DisplayPtr m_display; // used only by the thread once it runs
    Window m_source, m_child;
    Visual* m_visual;
    int m_depth;

    std::mutex m_lock; // guards m_box and m_moved
    std::optional<Rect> m_box;
    bool m_moved = false;

    std::jthread m_thread; // last: stopped before the rest goes
};

} // namespace

Result<std::unique_ptr<WindowCopy>> WindowCopy::open(std::uint64_t source, std::uint64_t target) {
    if (source == 0 || source > 0xFFFFFFFFu || target == 0 || target > 0xFFFFFFFFu)
        return fail("That window isn't there any more.");
    auto display = open_display();
    if (!display)
        return fail(display.error());
    Display* d = display->get();
    if (!copy_extensions_present(d))
        return fail("The display can't copy windows.");
    ErrorTrap trap(d);
    XWindowAttributes sa{}, ta{};
    if (!XGetWindowAttributes(d, static_cast<Window>(source), &sa) ||
        !XGetWindowAttributes(d, static_cast<Window>(target), &ta) || trap.failed())
        return fail("That window isn't there any more.");
    // The child shares the target's visual: a see-through target has a 32-bit one, which needs
    // a colormap and border of its own.
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(d, static_cast<Window>(target), ta.visual, AllocNone);
    wa.border_pixel = 0;
    // With no background the server leaves the child's pixels alone when it is mapped or resized,
    // so no flash of background colour comes before the paint.
    wa.background_pixmap = None;
    Window child = XCreateWindow(d, static_cast<Window>(target), 0, 0, 1, 1, 0, ta.depth, InputOutput,
                                 ta.visual, CWColormap | CWBorderPixel | CWBackPixmap, &wa);
    XFreeColormap(d, wa.colormap);
    // The mouse goes through the copy to the target, whose page lets the user drag it.
    XShapeCombineRectangles(d, child, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Xlib sends requests without waiting for their outcome, so this one check covers the
    // colormap, the window and its input shape.
    if (trap.failed())
        return fail("Couldn't copy the window.");
    return std::unique_ptr<WindowCopy>(std::make_unique<XWindowCopy>(
        std::move(*display), static_cast<Window>(source), child, ta.visual, ta.depth));
}

// A window 1,052 × 652 with 26 of shadow on each side has a client area of 1,000 × 600 and gives
// about 1.67.
std::optional<double> client_aspect(std::uint64_t window) {
    if (window == 0 || window > 0xFFFFFFFFu)
        return std::nullopt;
    Display* d = thread_display();
    if (!d)
        return std::nullopt;
    XWindowAttributes a{};
    {
        ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, static_cast<Window>(window), &a) || trap.failed())
            return std::nullopt;
    }
    auto [left, right, top, bottom] = shadow_of(d, static_cast<Window>(window));
    const long w = a.width - left - right, h = a.height - top - bottom;
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return static_cast<double>(w) / static_cast<double>(h);
}

bool window_shown(std::uint64_t window) {
    if (!window_exists(window))
        return false;
    // A minimised window isn't viewable, so either flag will do. A window that goes between the
    // two calls comes back with all flags false and counts as hidden.
    const WindowFlags f = window_flags(window);
    return (f.viewable || f.minimized) && !f.other_desktop;
}

bool compositing_manager_running() {
    Display* d = thread_display();
    if (!d)
        return false;
    // The selection is named per screen, _NET_WM_CM_S0 for screen 0. The server drops the owner
    // when its window goes, so a manager that crashed doesn't count as running.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, atom(d, name.c_str())) != None;
}

} // namespace vexlo::platform::x11
