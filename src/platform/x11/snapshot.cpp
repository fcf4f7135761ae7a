#include "platform/x11/snapshot.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

#include "platform/x11/connection_queries.hpp"

namespace vexlo::platform::x11 {

namespace {

constexpr const char* unreadable_text = "The screen couldn't be read.";

// A viewable top-level window that can show on screen, in root pixels.
struct Top {
    Window id = 0;
    Rect rect;
    Visual* visual = nullptr;
    int depth = 0;
    bool marked = false;
};

// The visual of `id` among the screen's, which Xlib keeps without asking the server.
Visual* visual_of(Display* d, xcb_visualid_t id) {
    const Screen* screen = DefaultScreenOfDisplay(d);
    for (int i = 0; i < screen->ndepths; ++i)
        for (int k = 0; k < screen->depths[i].nvisuals; ++k)
            if (screen->depths[i].visuals[k].visualid == id)
                return &screen->depths[i].visuals[k];
    return nullptr;
}

// The viewable top-levels, bottom of the stacking order first. A desktop has many top-level windows that
// never show (every program keeps some): all are asked at once, in a few round trips.
std::vector<Top> shown_tops(Display* d) {
    xcb_connection_t* c = XGetXCBConnection(d);
    std::vector<Top> out;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(DefaultRootWindow(d))), nullptr);
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree));
    std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
    std::vector<xcb_get_geometry_cookie_t> geometries(count);
    for (std::size_t i = 0; i < count; ++i) {
        attributes[i] = xcb_get_window_attributes(c, children[i]);
        geometries[i] = xcb_get_geometry(c, children[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A window that went away meanwhile answers with an error, and is left out.
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], &error);
        std::free(error);
        error = nullptr;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometries[i], &error);
        std::free(error);
        Visual* visual = a ? visual_of(d, a->visual) : nullptr;
        if (a && g && visual && a->map_state == XCB_MAP_STATE_VIEWABLE &&
            a->_class != XCB_WINDOW_CLASS_INPUT_ONLY) {
            const int b = g->border_width;
            out.push_back({children[i], Rect{g->x + b, g->y + b, g->x + b + g->width, g->y + b + g->height},
                           visual, g->depth, false});
        }
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    std::vector<Window> ids;
    for (const Top& top : out)
        ids.push_back(top.id);
    const std::vector<bool> marked = marked_no_capture(d, ids);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].marked = marked[i];
    return out;
}

// 32-bit pixels with red, green and blue in the bytes 2, 1 and 0: what every true-colour
// visual of depth 24 or 32 gives on a little-endian client. The visual tells the colour masks:
// an image read from a pixmap comes without them.
bool readable_layout(const XImage* image, const Visual* visual) {
    return image && image->bits_per_pixel == 32 && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF && image->byte_order == LSBFirst;
}

std::vector<std::uint8_t> rgba_of(const XImage* image) {
    const auto w = static_cast<std::size_t>(image->width), h = static_cast<std::size_t>(image->height);
    std::vector<std::uint8_t> out(w * h * 4);
    // Whole pixels at a time, which the compiler turns into vector code: a screen is millions.
    for (std::size_t y = 0; y < h; ++y) {
        const char* from = image->data + y * static_cast<std::size_t>(image->bytes_per_line);
        std::uint8_t* to = out.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t p;
            std::memcpy(&p, from + x * 4, 4);
            p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | 0xFF000000u;
            std::memcpy(to + x * 4, &p, 4);
        }
    }
    return out;
}

// The snapshot's connection and its shared-memory image, kept for the life of the process: the
// user waits for the snapshot, and making a screen-sized segment and touching its pages for the
// first time costs more than reading the screen into it. One grab at a time holds it.
struct Grabber {
    std::mutex lock;
    DisplayPtr display;
    bool shm = true; // false once the server couldn't share memory with us (a remote display)
    XShmSegmentInfo segment{};
    std::size_t segment_bytes = 0;

    // The connection, opened again if the server went away since.
    Display* connect() {
        if (display && connection_lost(display.get())) {
            (void)display.release(); // a broken connection must not be closed
            segment_bytes = 0;
            shm = true;
        }
        if (!display)
            if (auto opened = open_display())
                display = std::move(*opened);
        return display.get();
    }

    void drop_segment() {
        if (segment_bytes == 0)
            return;
        ErrorTrap trap(display.get());
        XShmDetach(display.get(), &segment);
        trap.failed();
        shmdt(segment.shmaddr);
        segment_bytes = 0;
    }

    // A segment of at least `bytes`, attached to the server; false when there can't be one.
    bool ensure_segment(std::size_t bytes) {
        if (segment_bytes >= bytes)
            return true;
        drop_segment();
        Display* d = display.get();
        if (!shm || !XShmQueryExtension(d))
            return shm = false;
        segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment.shmid < 0)
            return false;
        segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        shmctl(segment.shmid, IPC_RMID, nullptr); // gone with the last detach, even if we crash
        if (segment.shmaddr == reinterpret_cast<char*>(-1))
            return false;
        segment.readOnly = False;
        ErrorTrap trap(d);
        if (!XShmAttach(d, &segment) || trap.failed()) {
            shmdt(segment.shmaddr);
            return shm = false;
        }
        segment_bytes = bytes;
        return true;
    }
};

Grabber& grabber() {
    static Grabber* kept = new Grabber; // never destroyed: threads may grab while the process ends
    return *kept;
}

// The area read through the shared-memory image, which saves copying a whole screen through the
// socket; none when there is no such image.
std::optional<std::vector<std::uint8_t>> read_shm(Display* d, Drawable from, const Rect& area, int depth,
                                                  Visual* visual) {
    Grabber& g = grabber();
    const auto w = static_cast<unsigned>(area.width()), h = static_cast<unsigned>(area.height());
    XImage* image =
        XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &g.segment, w, h);
    if (!image)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    if (g.ensure_segment(static_cast<std::size_t>(image->bytes_per_line) * h)) {
        image->data = g.segment.shmaddr;
        ErrorTrap trap(d);
        if (XShmGetImage(d, from, image, area.left, area.top, AllPlanes) && !trap.failed() &&
            readable_layout(image, visual))
            out = rgba_of(image);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return out;
}

// `area` of the drawable as RGBA; none when it can't be read.
std::optional<std::vector<std::uint8_t>> read_area(Display* d, Drawable from, const Rect& area, int depth,
                                                   Visual* visual) {
    if (auto shared = read_shm(d, from, area, depth, visual))
        return shared;
    ErrorTrap trap(d);
    XImage* image = XGetImage(d, from, area.left, area.top, static_cast<unsigned>(area.width()),
                              static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
    std::optional<std::vector<std::uint8_t>> out;
    if (!trap.failed() && readable_layout(image, visual))
        out = rgba_of(image);
    if (image)
        XDestroyImage(image);
    return out;
}

XRenderColor render_colour(std::uint32_t rgb) {
    const auto channel = [](std::uint32_t v) { return static_cast<unsigned short>((v & 0xFF) * 0x101); };
    return {channel(rgb >> 16), channel(rgb >> 8), channel(rgb), 0xFFFF};
}

// The area painted from the root's background and every shown unmarked window, bottom to top:
// what the screen would show there without our own windows.
std::optional<std::vector<std::uint8_t>> compose_area(Display* d, const Rect& area,
                                                      const std::vector<Top>& tops, const Rect& whole) {
    const Window root = DefaultRootWindow(d);
    const int screen = DefaultScreen(d);
    const int depth = DefaultDepth(d, screen);
    Visual* visual = DefaultVisual(d, screen);
    XRenderPictFormat* format = XRenderFindVisualFormat(d, visual);
    if (!format)
        return std::nullopt;
    const auto w = static_cast<unsigned>(area.width()), h = static_cast<unsigned>(area.height());
    ErrorTrap trap(d);
    Pixmap pixmap = XCreatePixmap(d, root, w, h, static_cast<unsigned>(depth));
    ::Picture target = XRenderCreatePicture(d, pixmap, format, 0, nullptr);
    const auto wallpaper = long_property(d, root, atom(d, "_XROOTPMAP_ID"), XA_PIXMAP, 1);
    const bool has_wallpaper = wallpaper && !wallpaper->empty();
    std::vector<Rect> covered;
    for (const Top& top : tops)
        covered.push_back(top.rect);
    const XRenderColor fill =
        render_colour(has_wallpaper ? 0 : bare_desktop_rgb(d, whole, covered).value_or(0));
    XRenderFillRectangle(d, PictOpSrc, target, &fill, 0, 0, w, h);
    if (has_wallpaper) {
        ::Picture picture = XRenderCreatePicture(d, (*wallpaper)[0], format, 0, nullptr);
        XRenderComposite(d, PictOpSrc, picture, None, target, area.left, area.top, 0, 0, 0, 0, w, h);
        XRenderFreePicture(d, picture);
    }
    for (const Top& top : tops) {
        const Rect part = intersect(top.rect, area);
        if (top.marked || part.empty())
            continue;
        XRenderPictFormat* top_format = XRenderFindVisualFormat(d, top.visual);
        if (!top_format)
            continue;
        XRenderPictureAttributes pa{};
        pa.subwindow_mode = IncludeInferiors;
        ::Picture picture = XRenderCreatePicture(d, top.id, top_format, CPSubwindowMode, &pa);
        XRenderComposite(d, top.depth == 32 ? PictOpOver : PictOpSrc, picture, None, target,
                         part.left - top.rect.left, part.top - top.rect.top, 0, 0, part.left - area.left,
                         part.top - area.top, static_cast<unsigned>(part.width()),
                         static_cast<unsigned>(part.height()));
        XRenderFreePicture(d, picture);
    }
    // A window that went away meanwhile leaves its place painted by what lay below it.
    trap.failed();
    auto out =
        read_area(d, pixmap, Rect{0, 0, area.right - area.left, area.bottom - area.top}, depth, visual);
    XRenderFreePicture(d, target);
    XFreePixmap(d, pixmap);
    return out;
}

} // namespace

std::optional<std::uint32_t> bare_desktop_rgb(Display* d, const Rect& whole, std::span<const Rect> covered) {
    constexpr int step = 8;
    for (int y = whole.top; y < whole.bottom; y += step)
        for (int x = whole.left; x < whole.right; x += step) {
            if (std::ranges::any_of(covered, [&](const Rect& r) {
                    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
                }))
                continue;
            ErrorTrap trap(d);
            XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
            if (!image)
                return std::nullopt;
            const unsigned long p = XGetPixel(image, 0, 0);
            XDestroyImage(image);
            return static_cast<std::uint32_t>(p & 0xFFFFFF);
        }
    return std::nullopt;
}

Result<std::vector<ScreenPixels>> grab_screens() {
    std::scoped_lock hold(grabber().lock);
    Display* d = grabber().connect();
    if (!d)
        return fail("Couldn't connect to the display.");
    const Window root = DefaultRootWindow(d);
    XWindowAttributes root_attributes;
    if (!XGetWindowAttributes(d, root, &root_attributes))
        return fail(unreadable_text);
    const Rect whole{0, 0, root_attributes.width, root_attributes.height};
    const auto tops = shown_tops(d);
    std::vector<ScreenPixels> out;
    for (auto& monitor : list_monitors(d)) {
        // A monitor reaching past the root is read as far as the root goes.
        const Rect area = intersect(monitor.bounds, whole);
        if (area.empty())
            continue;
        // Where one of our own windows shows, the monitor is painted again from the desktop and
        // the other windows, in one pass; otherwise it is read as the screen shows it.
        const bool ours_over = std::ranges::any_of(
            tops, [&](const Top& top) { return top.marked && !intersect(top.rect, area).empty(); });
        auto rgba = ours_over ? compose_area(d, area, tops, whole)
                              : read_area(d, root, area, root_attributes.depth, root_attributes.visual);
        if (!rgba)
            return fail(unreadable_text);
        out.push_back({std::move(monitor), std::move(*rgba), static_cast<std::uint32_t>(area.width()),
                       static_cast<std::uint32_t>(area.height())});
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> straight_rgba(std::span<const unsigned long> argb) {
    std::vector<std::uint8_t> out(argb.size() * 4, 0);
    bool any = false;
    for (std::size_t i = 0; i < argb.size(); ++i) {
        const auto p = static_cast<std::uint32_t>(argb[i]);
        const std::uint32_t a = p >> 24;
        if (a == 0)
            continue;
        any = true;
        std::uint8_t* to = out.data() + i * 4;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t premultiplied = (p >> (16 - 8 * c)) & 0xFF;
            to[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, premultiplied * 255 / a));
        }
        to[3] = static_cast<std::uint8_t>(a);
    }
    if (!any)
        return std::nullopt;
    return out;
}

std::optional<PointerPicture> pointer_picture() {
    // A connection of its own each time: once another client has set a new cursor, the X
    // server answers an older connection's request for the cursor's picture with nothing.
    auto display = open_display();
    if (!display)
        return std::nullopt;
    Display* d = display->get();
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d, &event_base, &error_base))
        return std::nullopt;
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    if (!cursor)
        return std::nullopt;
    std::optional<PointerPicture> out;
    const std::size_t count = std::size_t{cursor->width} * cursor->height;
    if (auto rgba = straight_rgba({cursor->pixels, count}))
        out =
            PointerPicture{std::move(*rgba),         cursor->width, cursor->height, cursor->x - cursor->xhot,
                           cursor->y - cursor->yhot, cursor->xhot,  cursor->yhot};
    XFree(cursor);
    return out;
}

} // namespace vexlo::platform::x11
