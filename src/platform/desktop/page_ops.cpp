#include "platform/desktop/page_ops.hpp"

#include <array>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "platform/desktop/events.hpp"
#include "platform/desktop/local_files.hpp"
#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop::detail {

namespace {

using Body = void (*)(WindowEntry& window, CommandCall& call);

struct PageOp {
    std::string_view name;
    std::string_view permission;
    Body body; // null: the operation exists but is the program's alone
};

const nlohmann::json& arg(const CommandCall& call, const char* key) {
    static const nlohmann::json missing;
    if (!call.args || !call.args->contains(key))
        return missing;
    return (*call.args)[key];
}

// --- Dragging: our own pointer grab that follows the pointer and answers on release. ---
//
// The page asks for a drag only after its press went from the main loop to the web process and
// back; on a busy desktop the pointer has moved on by then, or the button is already up. So the
// move is measured from the press GTK saw, and a drag whose release came first still moves the
// window the whole way.

struct Drag {
    std::string label;
    GdkSeat* seat;
    GdkDevice* pointer;
    int start_x, start_y; // pointer at the press, root coordinates
    int win_x, win_y;     // window position at the press
    Reply reply;
};

gboolean drag_tick(gpointer data) {
    auto* drag = static_cast<Drag*>(data);
    auto* entry = find(drag->label);
    GdkModifierType mask{};
    int x = 0, y = 0, to_x = 0, to_y = 0;
    if (entry) {
        gdk_window_get_device_position(gdk_get_default_root_window(), drag->pointer, &x, &y, &mask);
        // A release seen while we waited is where the drag ended; the pointer may be elsewhere now.
        if (entry->release)
            x = entry->release->x, y = entry->release->y, mask = GdkModifierType{};
        to_x = drag->win_x + x - drag->start_x, to_y = drag->win_y + y - drag->start_y;
        gtk_window_move(GTK_WINDOW(entry->window), to_x, to_y);
    }
    if (entry && (mask & GDK_BUTTON1_MASK))
        return G_SOURCE_CONTINUE;
    // The window is where the drag put it, though on a busy machine the server may say so only
    // after the answer: whoever the answer makes keep the place (the bar) must read it already.
    if (entry) {
        const int scale = gtk_widget_get_scale_factor(entry->window);
        if (to_x * scale != entry->x || to_y * scale != entry->y) {
            entry->x = to_x * scale, entry->y = to_y * scale;
            entry->place = {entry->x, entry->y};
            notify(*entry, {.kind = WindowEventKind::Moved, .x = entry->x, .y = entry->y});
        }
    }
    gdk_seat_ungrab(drag->seat);
    drag->reply.null();
    delete drag;
    return G_SOURCE_REMOVE;
}

// A path longer than this keeps its first points only: a drag that long is held, not drawn.
constexpr std::size_t kPathLimit = 100'000;

// An event's place in the view. The view's own window takes its events (and, from a press on,
// all of them until the release), so that is their place as they come; one that came another
// way is placed from the root, which asks the X server.
std::pair<double, double> in_view(GtkWidget* view, GdkWindow* event_window, double x, double y, double x_root,
                                  double y_root) {
    GdkWindow* window = gtk_widget_get_window(view);
    if (event_window == window)
        return {x, y};
    int left = 0, top = 0;
    if (window)
        gdk_window_get_origin(window, &left, &top);
    return {x_root - left, y_root - top};
}

void add_to_path(WindowEntry& entry, std::pair<double, double> at) {
    if (entry.path.size() < kPathLimit)
        entry.path.push_back(at);
}

gboolean on_button(GtkWidget* view, GdkEventButton* event, gpointer) {
    WindowEntry* entry = find(WEBKIT_WEB_VIEW(view));
    if (entry && event->button == GDK_BUTTON_PRIMARY) {
        const WindowEntry::Button at{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
        if (event->type == GDK_BUTTON_RELEASE) {
            if (entry->press && !entry->release)
                add_to_path(*entry,
                            in_view(view, event->window, event->x, event->y, event->x_root, event->y_root));
            entry->release = at;
        } else if (event->type == GDK_BUTTON_PRESS) {
            entry->press = at;
            entry->release.reset();
            entry->path.clear();
            add_to_path(*entry,
                        in_view(view, event->window, event->x, event->y, event->x_root, event->y_root));
        }
    }
    return FALSE; // the page still gets it
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
    WindowEntry* entry = find(WEBKIT_WEB_VIEW(view));
    if (entry && entry->press && !entry->release && (event->state & GDK_BUTTON1_MASK))
        add_to_path(*entry, in_view(view, event->window, event->x, event->y, event->x_root, event->y_root));
    return FALSE;
}

void start_dragging(WindowEntry& w, CommandCall& call) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    auto* drag = new Drag{w.label, seat, gdk_seat_get_pointer(seat), 0, 0, 0, 0, std::move(call.reply)};
    if (w.press)
        drag->start_x = w.press->x, drag->start_y = w.press->y;
    else // no press seen (the page asked on its own): from where the pointer is
        gdk_window_get_device_position(gdk_get_default_root_window(), drag->pointer, &drag->start_x,
                                       &drag->start_y, nullptr);
    // Only our drags move the window, and one ends before the next press, so the window is
    // still where it was at the press.
    gtk_window_get_position(GTK_WINDOW(w.window), &drag->win_x, &drag->win_y);
    // The grab keeps the pointer's motion and release with us while the window moves.
    gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
    if (drag_tick(drag) == G_SOURCE_CONTINUE)
        g_timeout_add(8, drag_tick, drag);
}

// --- Context menus: the page gives the items, the answer is the chosen id or null. ---

struct MenuPick {
    Reply reply;
    nlohmann::json chosen;
};

void popup_menu(WindowEntry& w, CommandCall& call) {
    const auto& items = arg(call, "items");
    if (!items.is_array()) {
        call.reply.error("The menu has no items.");
        return;
    }
    GtkWidget* menu = gtk_menu_new();
    auto* pick = new MenuPick{std::move(call.reply), nullptr};
    for (const auto& item : items) {
        if (!item.is_object())
            continue;
        if (item.value("separator", false)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        std::string text = item.value("text", std::string());
        GtkWidget* entry = item.contains("checked") ? gtk_check_menu_item_new_with_label(text.c_str())
                                                    : gtk_menu_item_new_with_label(text.c_str());
        if (item.contains("checked"))
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.value("checked", false));
        gtk_widget_set_sensitive(entry, item.value("enabled", true));
        auto* id = new nlohmann::json(item.value("id", nlohmann::json()));
        g_object_set_data_full(G_OBJECT(entry), "vexlo-id", id,
                               [](gpointer p) { delete static_cast<nlohmann::json*>(p); });
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                             static_cast<MenuPick*>(data)->chosen =
                                 *static_cast<nlohmann::json*>(g_object_get_data(G_OBJECT(it), "vexlo-id"));
                         }),
                         pick);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    // "activate" comes before "selection-done", so the pick is known when the menu closes;
    // the answer waits one idle turn for the case where the menu closes without a choice.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer data) {
                         g_idle_add(
                             +[](gpointer d) -> gboolean {
                                 auto* p = static_cast<MenuPick*>(d);
                                 p->reply.json(p->chosen);
                                 delete p;
                                 return G_SOURCE_REMOVE;
                             },
                             data);
                         g_object_ref_sink(m);
                         g_idle_add(
                             +[](gpointer widget) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(widget));
                                 g_object_unref(widget);
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     pick);
    gtk_menu_attach_to_widget(GTK_MENU(menu), w.window, nullptr);
    // The page's click is not a GTK event here, so the menu is placed at the pointer itself.
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkRectangle at{0, 0, 1, 1};
    gdk_window_get_device_position(gdk, pointer, &at.x, &at.y, nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

const std::array<PageOp, 17> kOps{{
    {"emit", "event:emit",
     [](WindowEntry&, CommandCall& c) {
         const auto& event = arg(c, "event");
         if (!event.is_string() || event.get<std::string>().empty()) {
             c.reply.error("The event has no name.");
             return;
         }
         emit_all(event.get<std::string>(), arg(c, "payload"));
         c.reply.null();
     }},
    {"start_dragging", "window:start-dragging", start_dragging},
    {"set_title", "window:set-title",
     [](WindowEntry& w, CommandCall& c) {
         const auto& title = arg(c, "title");
         if (title.is_string())
             gtk_window_set_title(GTK_WINDOW(w.window), title.get<std::string>().c_str());
         c.reply.null();
     }},
    {"close", "window:close",
     [](WindowEntry& w, CommandCall& c) {
         c.reply.null();
         gtk_window_close(GTK_WINDOW(w.window));
     }},
    {"destroy", "window:destroy",
     [](WindowEntry& w, CommandCall& c) {
         c.reply.null();
         gtk_widget_destroy(w.window);
     }},
    // The page has drawn what it shows first: a window that waits for that may show now. While
    // it is mapped unseen the answer waits until it is seen, so that the page can hold back work
    // that would slow that down.
    {"drawn", "window:drawn",
     [](WindowEntry& w, CommandCall& c) {
         page_drawn(w);
         if (w.unseen && w.show_pending)
             w.seen_replies.push_back(std::move(c.reply));
         else
             c.reply.null();
     }},
    {"on_close_requested", "window:on-close-requested",
     [](WindowEntry& w, CommandCall& c) {
         w.page_handles_close = true;
         c.reply.null();
     }},
    {"menu_popup", "menu:popup", popup_menu},
    // The path of the first button's last drag in the view, press to release (or so far).
    {"drag_path", "window:drag-path",
     [](WindowEntry& w, CommandCall& c) {
         auto points = nlohmann::json::array();
         for (const auto& [x, y] : w.path)
             points.push_back({x, y});
         c.reply.json(std::move(points));
     }},
    {"file_url", "path:file-url",
     [](WindowEntry&, CommandCall& c) {
         // A path, or a file:// address for one whose name isn't text (as pages are given it).
         const auto& path = arg(c, "path");
         std::string name = path.is_string() ? path.get<std::string>() : "";
         if (name.starts_with("file:")) {
             char* file = g_filename_from_uri(name.c_str(), nullptr, nullptr);
             name = file ? file : "";
             g_free(file);
         }
         auto url = name.empty() ? fail("That file can't be shown here.") : shared().files.url_for(name);
         if (url)
             c.reply.json(*url);
         else
             c.reply.error(url.error());
     }},
    // Placement and behaviour of windows belong to the program.
    {"set_position", "window:set-position", nullptr},
    {"set_size", "window:set-size", nullptr},
    {"show", "window:show", nullptr},
    {"hide", "window:hide", nullptr},
    {"set_focus", "window:set-focus", nullptr},
    {"set_always_on_top", "window:set-always-on-top", nullptr},
    {"set_ignore_cursor_events", "window:set-ignore-cursor-events", nullptr},
}};

} // namespace

void run_page_op(const std::string& op, CommandCall& call) {
    auto* entry = find(call.window);
    auto it = std::find_if(kOps.begin(), kOps.end(), [&](const PageOp& o) { return o.name == op; });
    if (!entry || it == kOps.end()) {
        call.reply.error(fmt::format("There is no operation {}.", op));
        return;
    }
    const auto& capability = shared().app->context().capability;
    if (!it->body || !capability.applies_to(call.window) || !capability.grants(it->permission)) {
        call.reply.error(fmt::format("This window may not use {}.", op));
        return;
    }
    it->body(*entry, call);
}

void watch_buttons(WindowEntry& window) {
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window.view, "button-release-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(window.view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
}

} // namespace vexlo::platform::desktop::detail
