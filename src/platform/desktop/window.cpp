#include "platform/desktop/window.hpp"

#include <X11/Xatom.h>
#include <cstdlib>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <utility>

#include "base/log.hpp"
#include "platform/desktop/page_ops.hpp"
#include "platform/desktop/registry.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::platform::desktop {

namespace detail {

std::map<std::string, WindowEntry>& windows() {
    static std::map<std::string, WindowEntry> all;
    return all;
}

WindowEntry* find(const std::string& label) {
    auto it = windows().find(label);
    return it == windows().end() ? nullptr : &it->second;
}

WindowEntry* find(WebKitWebView* view) {
    for (auto& [label, entry] : windows())
        if (entry.view == view)
            return &entry;
    return nullptr;
}

void notify(WindowEntry& entry, const WindowEvent& event) {
    if (entry.handler) {
        auto handler = entry.handler; // the handler may replace itself
        handler(entry.label, event);
    }
}

} // namespace detail

namespace {

using detail::WindowEntry;

constexpr const char* recorded_key = "vexlo-recorded";

// Marks every top-level window as GTK realizes it, before it can be mapped: the windows made by
// label and the popups GTK and WebKitGTK make on their own (tooltips, menus, lists of a <select>,
// drag icons). The mark goes over GDK's own connection, so the server has it before the map.
gboolean mark_realized(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(widget) || g_object_get_data(G_OBJECT(widget), recorded_key))
        return TRUE;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window))
        return TRUE;
    GdkDisplay* display = gdk_window_get_display(window);
    unsigned long on = 1;
    XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window),
                    gdk_x11_get_xatom_by_name_for_display(display, platform::x11::no_capture_property),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&on), 1);
    return TRUE; // stay installed
}

// GDK folds moves that queue up while the main thread is busy into the last one: a pen stroke or
// a freehand outline drawn meanwhile would cut its corners. The view's windows get every move;
// WebKit still folds some on their way to a busy page, which asks for the path instead
// (page_ops.cpp, "drag_path").
void keep_every_move(GtkWidget* widget, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    for (GdkWindow* w = window; w; w = gdk_window_get_parent(w)) {
        gdk_window_set_event_compression(w, FALSE);
        if (w == gdk_window_get_toplevel(window))
            break;
    }
    GList* children = gdk_window_get_children(window);
    for (GList* child = children; child; child = child->next)
        gdk_window_set_event_compression(static_cast<GdkWindow*>(child->data), FALSE);
    g_list_free(children);
}

double scale_of(GtkWidget* window) {
    return gtk_widget_get_scale_factor(window);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* entry = detail::find(*static_cast<std::string*>(data));
    if (!entry)
        return FALSE;
    double scale = scale_of(widget);
    int x = static_cast<int>(event->x * scale), y = static_cast<int>(event->y * scale);
    int w = static_cast<int>(event->width * scale), h = static_cast<int>(event->height * scale);
    if (x != entry->x || y != entry->y) {
        entry->x = x, entry->y = y;
        entry->place = {x, y};
        detail::notify(*entry, {.kind = WindowEventKind::Moved, .x = x, .y = y});
    }
    if (w != entry->width || h != entry->height) {
        entry->width = w, entry->height = h;
        detail::notify(*entry, {.kind = WindowEventKind::Resized, .width = w, .height = h});
    }
    return FALSE;
}

void on_scale(GtkWidget* widget, GParamSpec*, gpointer data) {
    if (auto* entry = detail::find(*static_cast<std::string*>(data))) {
        entry->scale = scale_of(widget);
        detail::notify(*entry, {.kind = WindowEventKind::ScaleChanged, .scale = entry->scale});
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = detail::find(*static_cast<std::string*>(data));
    if (!entry)
        return FALSE;
    detail::notify(*entry, {.kind = WindowEventKind::CloseRequested});
    if (!entry->page_handles_close)
        return FALSE;
    // The page decides: it hears the request and destroys its window when it is done.
    detail::deliver_event(entry->view, "vexlo:close-requested", "null");
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto label = *static_cast<std::string*>(data);
    auto it = detail::windows().find(label);
    if (it == detail::windows().end())
        return;
    if (it->second.drawn_wait)
        g_source_remove(it->second.drawn_wait);
    if (it->second.hide_wait)
        g_source_remove(it->second.hide_wait);
    if (it->second.mark_wait)
        g_source_remove(it->second.mark_wait);
    auto entry = std::move(it->second);
    detail::windows().erase(it);
    detail::notify(entry, {.kind = WindowEventKind::Destroyed});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && g_str_has_prefix(uri, "vexlo://localhost/"))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    // Only the page the window was made for may have the camera: one of our own origin.
    const char* uri = webkit_web_view_get_uri(view);
    bool camera_window = GPOINTER_TO_INT(data) != 0 && uri && g_str_has_prefix(uri, "vexlo://localhost/");
    if (camera_window && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    webkit_permission_request_deny(request);
    return TRUE;
}

WebKitWebView* new_view(const WindowOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    // Our pages' scheme is a local one, whose pages WebKit otherwise keeps apart, each file its own
    // origin: a page couldn't load its own modules. The access this setting names is held to media
    // by every page's policy.
    g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
                 FALSE, "enable-media-stream", options.camera ? TRUE : FALSE,
                 "enable-back-forward-navigation-gestures", FALSE, "allow-file-access-from-file-urls", TRUE,
                 nullptr);
    // Every window shares one web process with the windows already open, so memory does not
    // grow by a browser process per window.
    WebKitWebView* related = nullptr;
    for (auto& [label, entry] : detail::windows())
        if (entry.view) {
            related = entry.view;
            break;
        }
    GObject* view =
        related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                     "settings", settings, nullptr))
                : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                     detail::web_context(), "settings", settings, nullptr));
    g_object_unref(settings);
    return WEBKIT_WEB_VIEW(view);
}

} // namespace

namespace detail {

void keep_windows_out_of_captures() {
    // VEXLO_SHOW_BAR_IN_CAPTURE shows every window of ours in captures, as it does the bar.
    if (std::getenv("VEXLO_SHOW_BAR_IN_CAPTURE"))
        return;
    // An emission hook runs after the realize signal's class handler, which made the window.
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, mark_realized, nullptr,
                               nullptr);
}

} // namespace detail

namespace {

// Marks the window to be left out of captures, or takes a recorded window's mark away again.
void set_captured(GtkWidget* window, bool captured) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return;
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    const Atom mark = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk),
                                                            platform::x11::no_capture_property);
    if (captured) {
        XDeleteProperty(x, GDK_WINDOW_XID(gdk), mark);
        return;
    }
    unsigned long on = 1;
    XChangeProperty(x, GDK_WINDOW_XID(gdk), mark, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&on), 1);
}

// Maps the window where it shows, see-through and letting the mouse through, without the focus,
// and out of recordings and snips until it is seen.
void map_unseen(WindowEntry& entry) {
    entry.unseen = true;
    set_captured(entry.window, false);
    gtk_widget_set_opacity(entry.window, 0);
    gtk_window_set_focus_on_map(GTK_WINDOW(entry.window), FALSE);
    gtk_widget_show(entry.window);
    if (GdkWindow* gdk = gtk_widget_get_window(entry.window)) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, none, 0, 0);
        cairo_region_destroy(none);
    }
    if (entry.place) {
        const double scale = scale_of(entry.window);
        gtk_window_move(GTK_WINDOW(entry.window), static_cast<int>(entry.place->first / scale),
                        static_cast<int>(entry.place->second / scale));
    }
    gdk_display_flush(gtk_widget_get_display(entry.window));
}

// WebKit's frame of what the page drew reaches the window in a paint a little after the page
// said so, and it is the only thing that repaints an unseen window. So the window shows at the
// tick after the web view's next paint, or, when none comes within kRevealWait (the frame was
// painted before the page's word came), then.
constexpr gint64 kRevealWait_us = 50'000;

gboolean count_view_paint(GtkWidget*, cairo_t*, gpointer label) {
    if (auto* entry = detail::find(*static_cast<std::string*>(label)))
        ++entry->view_paints;
    return FALSE;
}

void reveal_after_paint(WindowEntry& entry) {
    struct Wait {
        unsigned paints;
        gint64 since_us = 0;
    };
    gtk_widget_add_tick_callback(
        entry.window,
        [](GtkWidget* window, GdkFrameClock* clock, gpointer data) -> gboolean {
            auto& wait = *static_cast<Wait*>(data);
            const auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(window), "vexlo-label"));
            auto* waiting = label ? detail::find(*label) : nullptr;
            if (!waiting || !waiting->show_pending)
                return G_SOURCE_REMOVE;
            const gint64 now_us = gdk_frame_clock_get_frame_time(clock);
            if (!wait.since_us)
                wait.since_us = now_us;
            if (waiting->view_paints == wait.paints && now_us - wait.since_us < kRevealWait_us)
                return G_SOURCE_CONTINUE;
            windows::show(waiting->label);
            return G_SOURCE_REMOVE;
        },
        new Wait{entry.view_paints}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void end_unseen(WindowEntry& entry) {
    entry.unseen = false;
    if (g_object_get_data(G_OBJECT(entry.window), recorded_key))
        set_captured(entry.window, true);
    if (GdkWindow* gdk = gtk_widget_get_window(entry.window))
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    gtk_window_set_focus_on_map(GTK_WINDOW(entry.window), TRUE);
    gtk_widget_set_opacity(entry.window, 1);
    for (auto& reply : std::exchange(entry.seen_replies, {}))
        reply.null();
}

} // namespace

namespace windows {

Result<void> create(const WindowOptions& options) {
    if (detail::find(options.label))
        return fail(fmt::format("The window {} is already open.", options.label));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return fail("Couldn't create the window.");
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), options.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), options.focus);
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    if (!options.resizable)
        gtk_widget_set_size_request(window, options.width, options.height);
    else if (options.min_size)
        gtk_widget_set_size_request(window, options.min_size->first, options.min_size->second);
    if (options.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    if (options.position) {
        double scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(
            gdk_display_get_default(), options.position->first, options.position->second));
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(options.position->first / scale),
                        static_cast<int>(options.position->second / scale));
    }

    WebKitWebView* view = new_view(options);
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else if (options.background) {
        const auto channel = [&](int shift) { return ((*options.background >> shift) & 0xFF) / 255.0; };
        GdkRGBA colour{channel(16), channel(8), channel(0), 1};
        webkit_web_view_set_background_color(view, &colour);
        // The window itself shows it too, for the moment before the web view first draws.
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rule = fmt::format("window {{ background-color: #{:06X}; }}", *options.background);
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto& entry = detail::windows()[options.label];
    entry.label = options.label;
    entry.window = window;
    entry.view = view;
    entry.scale = gtk_widget_get_scale_factor(window);
    entry.place = options.position;
    entry.show_when_drawn = options.show_when_drawn;
    entry.paint_unseen = options.show_when_drawn && options.paint_unseen;

    // The label outlives every signal of the window: it is freed when the window goes.
    auto* label = new std::string(options.label);
    if (options.recorded)
        g_object_set_data(G_OBJECT(window), recorded_key, GINT_TO_POINTER(1));
    g_object_set_data_full(G_OBJECT(window), "vexlo-label", label,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), label);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), label);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), label);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), label);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect_after(view, "realize", G_CALLBACK(keep_every_move), nullptr);
    if (entry.paint_unseen)
        g_signal_connect_after(view, "draw", G_CALLBACK(count_view_paint), label);
    detail::watch_buttons(entry);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission),
                     GINT_TO_POINTER(options.camera ? 1 : 0));

    webkit_web_view_load_uri(view, ("vexlo://localhost/" + options.page).c_str());
    detail::set_window_icon();
    gtk_widget_show(GTK_WIDGET(view));
    // Realized even while hidden, so the window has its X id and input shape before it shows.
    gtk_widget_realize(window);
    if (options.visible)
        show(options.label);
    return {};
}

bool exists(const std::string& label) {
    return detail::find(label) != nullptr;
}

std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (auto& [label, entry] : detail::windows())
        out.push_back(label);
    return out;
}

#define WITH_WINDOW(label)                                                                                   \
    auto* entry = detail::find(label);                                                                       \
    if (!entry)                                                                                              \
    return

void show(const std::string& label) {
    WITH_WINDOW(label);
    // Still waiting to hide after its last use: it hides first, covered.
    if (entry->hide_wait)
        detail::hide_covered(*entry);
    if (entry->show_when_drawn && !entry->drawn) {
        // Mapped when the page says it has drawn; until then the window isn't on the screen, or
        // is there unseen so that its page paints.
        entry->show_pending = true;
        if (entry->paint_unseen && !entry->unseen && !gtk_widget_get_visible(entry->window))
            map_unseen(*entry);
        if (!entry->drawn_wait)
            entry->drawn_wait = g_timeout_add_seconds(
                static_cast<guint>(kDrawnWait.count()),
                [](gpointer data) -> gboolean {
                    if (auto* waiting = detail::find(*static_cast<std::string*>(data))) {
                        waiting->drawn_wait = 0;
                        log_line("window", "the page of {} hasn't drawn after {} s; shown anyway",
                                 waiting->label, kDrawnWait.count());
                        waiting->drawn = true;
                        if (waiting->show_pending)
                            windows::show(waiting->label);
                    }
                    return G_SOURCE_REMOVE;
                },
                g_object_get_data(G_OBJECT(entry->window), "vexlo-label"));
        return;
    }
    entry->show_pending = false;
    const bool focus = std::exchange(entry->focus_pending, false);
    if (entry->unseen) {
        // Already mapped, at its place, and painted: it only becomes seen.
        end_unseen(*entry);
        if (focus)
            gtk_window_present(GTK_WINDOW(entry->window));
        gdk_display_flush(gtk_widget_get_display(entry->window));
        return;
    }
    // A window manager keeps a window that it maps on the screen, so a window placed partly off
    // it (the bar's is mostly see-through and is often dragged so) would come back elsewhere.
    // Moves of a mapped window may leave the screen: once mapped it goes back to its place.
    auto place = entry->place;
    gtk_widget_show(entry->window);
    if (place) {
        double scale = scale_of(entry->window);
        gtk_window_move(GTK_WINDOW(entry->window), static_cast<int>(place->first / scale),
                        static_cast<int>(place->second / scale));
    }
    if (focus)
        gtk_window_present(GTK_WINDOW(entry->window));
    // Sent now rather than when the main loop next comes round, which a page being loaded can
    // keep busy for a while.
    gdk_display_flush(gtk_widget_get_display(entry->window));
}

void draw_before_show(const std::string& label) {
    WITH_WINDOW(label);
    if (entry->show_when_drawn && (!gtk_widget_get_visible(entry->window) || entry->unseen))
        entry->drawn = false;
}

void hide(const std::string& label) {
    WITH_WINDOW(label);
    entry->show_pending = entry->focus_pending = false;
    gtk_widget_hide(entry->window);
    if (entry->unseen)
        end_unseen(*entry);
}

void focus(const std::string& label) {
    WITH_WINDOW(label);
    // Presenting would map a window that waits for its page: it takes the focus when it shows.
    if (entry->show_pending) {
        entry->focus_pending = true;
        return;
    }
    gtk_window_present(GTK_WINDOW(entry->window));
}

void restore(const std::string& label) {
    WITH_WINDOW(label);
    gtk_window_deiconify(GTK_WINDOW(entry->window));
}

void destroy(const std::string& label) {
    WITH_WINDOW(label);
    gtk_widget_destroy(entry->window);
}

void close(const std::string& label) {
    WITH_WINDOW(label);
    gtk_window_close(GTK_WINDOW(entry->window));
}

void set_title(const std::string& label, const std::string& title) {
    WITH_WINDOW(label);
    gtk_window_set_title(GTK_WINDOW(entry->window), title.c_str());
}

void set_position(const std::string& label, int x, int y) {
    WITH_WINDOW(label);
    entry->place = {x, y};
    double scale = scale_of(entry->window);
    gtk_window_move(GTK_WINDOW(entry->window), static_cast<int>(x / scale), static_cast<int>(y / scale));
}

void set_size(const std::string& label, int width, int height) {
    WITH_WINDOW(label);
    gtk_widget_set_size_request(entry->window, width, height);
    gtk_window_resize(GTK_WINDOW(entry->window), width, height);
}

void set_always_on_top(const std::string& label, bool on) {
    WITH_WINDOW(label);
    gtk_window_set_keep_above(GTK_WINDOW(entry->window), on);
    // Asking again for a state the window already has changes nothing in the stacking order,
    // yet callers rely on it to lift the window above newer always-on-top ones: raise it too.
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    if (on && gdk && gtk_widget_get_mapped(entry->window))
        gdk_window_raise(gdk);
}

void set_click_through(const std::string& label, bool on) {
    WITH_WINDOW(label);
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    if (!gdk)
        return;
    if (on) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, none, 0, 0);
        cairo_region_destroy(none);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void set_input_rects(const std::string& label, const std::vector<Rect>& rects) {
    WITH_WINDOW(label);
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    if (!gdk)
        return;
    double scale = scale_of(entry->window);
    cairo_region_t* region = cairo_region_create();
    for (const auto& r : rects) {
        cairo_rectangle_int_t c{static_cast<int>(r.left / scale), static_cast<int>(r.top / scale),
                                static_cast<int>(static_cast<double>(r.width()) / scale),
                                static_cast<int>(static_cast<double>(r.height()) / scale)};
        cairo_region_union_rectangle(region, &c);
    }
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
}

std::optional<Rect> outer_rect(const std::string& label) {
    auto* entry = detail::find(label);
    if (!entry)
        return std::nullopt;
    double scale = scale_of(entry->window);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(entry->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(entry->window), &w, &h);
    return Rect::at(static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(w * scale),
                    static_cast<int>(h * scale));
}

double scale_factor(const std::string& label) {
    auto* entry = detail::find(label);
    return entry ? scale_of(entry->window) : 1.0;
}

std::optional<std::uint64_t> x11_id(const std::string& label) {
    auto* entry = detail::find(label);
    if (!entry)
        return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return std::nullopt;
    return gdk_x11_window_get_xid(gdk);
}

bool visible(const std::string& label) {
    auto* entry = detail::find(label);
    return entry && gtk_widget_get_visible(entry->window) && !entry->unseen;
}

void on_event(const std::string& label, WindowEventHandler handler) {
    WITH_WINDOW(label);
    entry->handler = std::move(handler);
}

#undef WITH_WINDOW

} // namespace windows

namespace detail {

void page_drawn(WindowEntry& entry) {
    cover_on_drawn(entry);
    if (entry.drawn)
        return;
    entry.drawn = true;
    if (entry.show_when_drawn)
        log_line("window", "{} drawn", entry.label);
    if (entry.drawn_wait) {
        g_source_remove(entry.drawn_wait);
        entry.drawn_wait = 0;
    }
    if (entry.show_pending && entry.unseen)
        reveal_after_paint(entry);
    else if (entry.show_pending)
        windows::show(entry.label);
    notify(entry, {WindowEventKind::Drawn});
}

} // namespace detail

} // namespace vexlo::platform::desktop
