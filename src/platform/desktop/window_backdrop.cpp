// The picture a see-through window shows under its page, and the cover that shows it alone while
// a page kept loaded between uses still holds the last use (hide_when_drawn, uncover_on_mark).
#include "platform/desktop/window.hpp"

#include <X11/Xlib.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <gdk/gdkx.h>
#include <utility>

#include "base/log.hpp"
#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop {

namespace {

constexpr const char* backdrop_key = "vexlo-backdrop";

// Paints the window's backdrop, or nothing where it has none, over all that `cr` holds.
void paint_backdrop(GtkWidget* window, cairo_t* cr) {
    auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(window), backdrop_key));
    cairo_save(cr);
    const double scale = gtk_widget_get_scale_factor(window);
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (surface)
        cairo_set_source_surface(cr, surface, 0, 0);
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Runs before the window draws its web view, which is see-through until its page paints.
gboolean draw_backdrop(GtkWidget* window, cairo_t* cr, gpointer) {
    if (g_object_get_data(G_OBJECT(window), backdrop_key))
        paint_backdrop(window, cr);
    return FALSE; // the web view draws over it
}

constexpr const char* covered_key = "vexlo-covered";

// Whether the web view has just drawn `rgb` along the first `width` pixels of its top row; no
// when this draw didn't reach them all.
bool drew_mark(cairo_t* cr, std::uint32_t rgb, int width) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    if (x1 > 0 || y1 > 0 || x2 < width || y2 < 1)
        return false;
    double x = 0, y = 0;
    cairo_user_to_device(cr, &x, &y);
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, 1);
    cairo_t* copy = cairo_create(probe);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(copy, cairo_get_group_target(cr), -x, -y);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_flush(probe);
    const auto* row = cairo_image_surface_get_data(probe);
    bool all = row != nullptr;
    for (int i = 0; all && i < width; ++i) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + i * 4, sizeof pixel);
        all = (pixel & 0xFFFFFFu) == rgb;
    }
    cairo_surface_destroy(probe);
    return all;
}

// Runs after the web view has drawn: a covered window shows its backdrop over it. The web view
// still draws, so that its page goes on being shown frames and draws its next one. A window
// whose page puts a mark is uncovered by the first frame that holds this use's mark whole, and
// shows its backdrop where the mark is.
gboolean draw_cover(GtkWidget*, cairo_t* cr, gpointer window) {
    const auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(window), "vexlo-label"));
    auto* entry = label ? detail::find(*label) : nullptr;
    if (!entry)
        return FALSE;
    if (entry->mark && g_object_get_data(G_OBJECT(window), covered_key) &&
        drew_mark(cr, *entry->mark, entry->mark_width))
        detail::uncover(*entry);
    if (g_object_get_data(G_OBJECT(window), covered_key)) {
        paint_backdrop(GTK_WIDGET(window), cr);
    } else if (entry->mark_width > 0) {
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, entry->mark_width, 1);
        cairo_clip(cr);
        paint_backdrop(GTK_WIDGET(window), cr);
        cairo_restore(cr);
    }
    return FALSE;
}

// The backdrop as the X window's own background too: the server fills the window with it as it
// maps, so the screen shows it without waiting for the window manager's frame to reach GTK and
// GTK's next frame to paint. Without a backdrop the window has none again (the picture's
// server copy goes).
void set_x_background(GtkWidget* window, const Backdrop* backdrop) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return;
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    const Window xid = GDK_WINDOW_XID(gdk);
    const int depth = gdk_visual_get_depth(gdk_window_get_visual(gdk));
    if (!backdrop || backdrop->width() <= 0 || (depth != 24 && depth != 32) ||
        gdk_window_get_scale_factor(gdk) != 1) {
        XSetWindowBackgroundPixmap(x, xid, None);
        return;
    }
    const Pixmap pixmap = XCreatePixmap(x, xid, backdrop->width(), backdrop->height(), depth);
    XImage* image = XCreateImage(x, GDK_VISUAL_XVISUAL(gdk_window_get_visual(gdk)), depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(backdrop->xrgb().data())),
                                 backdrop->width(), backdrop->height(), 32, backdrop->width() * 4);
    if (image) {
        GC gc = XCreateGC(x, pixmap, 0, nullptr);
        XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, backdrop->width(), backdrop->height());
        XFreeGC(x, gc);
        image->data = nullptr; // the backdrop's bytes
        XDestroyImage(image);
        XSetWindowBackgroundPixmap(x, xid, pixmap);
    }
    XFreePixmap(x, pixmap); // the window keeps it while it is its background
}

// The backdrop as a Cairo surface over its own bytes, which the surface keeps alive.
void attach_backdrop(GtkWidget* window, std::shared_ptr<const Backdrop> backdrop) {
    set_x_background(window, backdrop.get());
    if (!backdrop || backdrop->width() <= 0) {
        // The signal stays connected and draws nothing without a surface.
        if (g_object_get_data(G_OBJECT(window), backdrop_key))
            g_object_set_data(G_OBJECT(window), backdrop_key, nullptr);
        return;
    }
    auto* bytes = const_cast<unsigned char*>(backdrop->xrgb().data());
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        bytes, CAIRO_FORMAT_RGB24, backdrop->width(), backdrop->height(), backdrop->width() * 4);
    static cairo_user_data_key_t keep_key;
    cairo_surface_set_user_data(surface, &keep_key, new std::shared_ptr<const Backdrop>(std::move(backdrop)),
                                [](void* p) { delete static_cast<std::shared_ptr<const Backdrop>*>(p); });
    g_object_set_data_full(G_OBJECT(window), backdrop_key, surface,
                           [](gpointer p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
    if (!g_object_get_data(G_OBJECT(window), "vexlo-backdrop-drawn")) {
        g_object_set_data(G_OBJECT(window), "vexlo-backdrop-drawn", GINT_TO_POINTER(1));
        g_signal_connect(window, "draw", G_CALLBACK(draw_backdrop), nullptr);
    }
}

} // namespace

std::shared_ptr<const Backdrop> Backdrop::from_rgba(std::span<const std::uint8_t> rgba, int width, int height,
                                                    double shade) {
    auto out = std::make_shared<Backdrop>();
    const std::size_t count = rgba.size() / 4;
    if (width <= 0 || height <= 0 ||
        count != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return out;
    out->m_width = width, out->m_height = height;
    out->m_xrgb.resize(rgba.size());
    // Whole pixels at a time, which the compiler turns into vector code: a screen is millions.
    // A channel keeps keep/256 of itself, rounded, as black at alpha `shade` over it leaves.
    const auto keep = static_cast<std::uint32_t>(std::lround(std::clamp(1.0 - shade, 0.0, 1.0) * 256));
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, rgba.data() + i * 4, 4);
        if (keep < 256) {
            const std::uint32_t rb = (((p & 0x00FF00FFu) * keep + 0x00800080u) >> 8) & 0x00FF00FFu;
            const std::uint32_t g = (((p & 0x0000FF00u) * keep + 0x00008000u) >> 8) & 0x0000FF00u;
            p = rb | g;
        }
        p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(out->m_xrgb.data() + i * 4, &p, 4);
    }
    return out;
}

namespace windows {

void set_backdrop(const std::string& label, std::shared_ptr<const Backdrop> backdrop) {
    auto* entry = detail::find(label);
    if (!entry)
        return;
    attach_backdrop(entry->window, std::move(backdrop));
    gtk_widget_queue_draw(entry->window);
}

void hide_when_drawn(const std::string& label, std::chrono::milliseconds limit) {
    auto* entry = detail::find(label);
    if (!entry)
        return;
    set_click_through(label, true);
    if (entry->hide_wait)
        return;
    entry->hide_wait = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            if (auto* waiting = detail::find(*static_cast<std::string*>(data))) {
                waiting->hide_wait = 0;
                detail::hide_covered(*waiting);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_get_data(G_OBJECT(entry->window), "vexlo-label"));
}

void uncover_on_mark(const std::string& label, std::uint32_t rgb, int width) {
    auto* entry = detail::find(label);
    if (!entry)
        return;
    entry->mark_width = std::max(width, 1);
    if (g_object_get_data(G_OBJECT(entry->window), covered_key))
        entry->mark = rgb & 0xFFFFFFu;
}

} // namespace windows

namespace detail {

void hide_covered(WindowEntry& entry) {
    if (entry.hide_wait) {
        g_source_remove(entry.hide_wait);
        entry.hide_wait = 0;
    }
    GObject* window = G_OBJECT(entry.window);
    if (!g_object_get_data(window, "vexlo-cover-drawn")) {
        g_object_set_data(window, "vexlo-cover-drawn", GINT_TO_POINTER(1));
        g_signal_connect_after(entry.view, "draw", G_CALLBACK(draw_cover), entry.window);
    }
    g_object_set_data(window, covered_key, GINT_TO_POINTER(1));
    // The mark of the use that ends is still in the web view's frame: it uncovers nothing.
    entry.mark.reset();
    windows::hide(entry.label);
    windows::set_click_through(entry.label, false);
}

void uncover(WindowEntry& entry) {
    entry.mark.reset();
    if (entry.mark_wait) {
        g_source_remove(entry.mark_wait);
        entry.mark_wait = 0;
    }
    g_object_set_data(G_OBJECT(entry.window), covered_key, nullptr);
}

void cover_on_drawn(WindowEntry& entry) {
    if (entry.hide_wait) {
        hide_covered(entry);
    } else if (entry.mark && !entry.mark_wait) {
        entry.mark_wait = g_timeout_add_seconds(
            static_cast<guint>(windows::kMarkWait.count()),
            [](gpointer data) -> gboolean {
                if (auto* waiting = detail::find(*static_cast<std::string*>(data))) {
                    waiting->mark_wait = 0;
                    log_line("window", "the page of {} hasn't shown its mark after {} s; uncovered anyway",
                             waiting->label, windows::kMarkWait.count());
                    uncover(*waiting);
                    gtk_widget_queue_draw(waiting->window);
                }
                return G_SOURCE_REMOVE;
            },
            g_object_get_data(G_OBJECT(entry.window), "vexlo-label"));
    } else if (!entry.mark && g_object_get_data(G_OBJECT(entry.window), covered_key) &&
               gtk_widget_get_visible(entry.window)) {
        // Shown, it has drawn this use (hidden, it drew what it shows between uses).
        uncover(entry);
        gtk_widget_queue_draw(entry.window);
    }
}

} // namespace detail

} // namespace vexlo::platform::desktop
