#include "platform/desktop/tray.hpp"

#include <atomic>
#include <cairo.h>
#include <fmt/format.h>
#include <functional>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <map>
#include <pango/pangocairo.h>
#include <ranges>
#include <string_view>
#include <system_error>

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/desktop/shortcuts.hpp"

namespace vexlo::platform::desktop {

namespace {

std::atomic<bool> g_host_took_it = false; // a status-notifier host shows the icon
std::atomic<bool> g_embedded = false;     // an XEmbed tray shows the fallback icon
std::function<void()> g_shown_changed;    // main thread

void shown_changed() {
    if (g_shown_changed)
        g_shown_changed();
}

struct Rgb {
    double r, g, b;
};

constexpr Rgb hex(unsigned v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

struct Look {
    Rgb plate, letters;
    bool dot;
};

Look look_of(TrayPicture picture) {
    switch (picture) {
    case TrayPicture::Recording:
        return {hex(0xFF3B30), hex(0xFFFFFF), false};
    case TrayPicture::Paused:
        return {hex(0xFFB02E), hex(0x1A1407), false};
    case TrayPicture::Clips:
        return {hex(0x4A4C54), hex(0xE4E5E9), true};
    case TrayPicture::Ready:
        break;
    }
    return {hex(0x4A4C54), hex(0xE4E5E9), false};
}

const char* icon_name(TrayPicture picture) {
    switch (picture) {
    case TrayPicture::Recording:
        return "vexlo-tray-recording";
    case TrayPicture::Paused:
        return "vexlo-tray-paused";
    case TrayPicture::Clips:
        return "vexlo-tray-clips";
    case TrayPicture::Ready:
        break;
    }
    return "vexlo-tray-ready";
}

constexpr TrayPicture kPictures[] = {TrayPicture::Ready, TrayPicture::Recording, TrayPicture::Paused,
                                     TrayPicture::Clips};

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

// "ctrl+shift+x" as the program writes it everywhere: "Ctrl+Shift+X". GTK's own accelerator
// text puts Shift first.
std::string shown_keys(std::string_view shortcut) {
    std::string out;
    for (auto part : std::views::split(shortcut, '+'))
        out += (out.empty() ? "" : "+") + upper_first_character(std::string_view(part.begin(), part.end()));
    return out;
}

// The label, and the shortcut in a column of its own at the right, so every item's shortcut
// lines up. The shortcut is the item's accelerator too, which a panel reads as the item's
// shortcut; the accelerator group is never attached to a window, so the keys stay the global
// shortcuts' alone.
void set_item_text(GtkWidget* item, GtkAccelGroup* keys_group, const TrayText& text) {
    auto* name = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "vexlo-name"));
    auto* shown = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "vexlo-keys"));
    if (!name) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
        name = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(name), 0);
        gtk_widget_set_hexpand(name, TRUE);
        shown = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(shown), 1);
        gtk_style_context_add_class(gtk_widget_get_style_context(shown), "dim-label");
        gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(row), shown, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(item), row);
        gtk_widget_show_all(row);
        g_object_set_data(G_OBJECT(item), "vexlo-name", name);
        g_object_set_data(G_OBJECT(item), "vexlo-keys", shown);
    }
    gtk_label_set_text(GTK_LABEL(name), text.label.c_str());
    const auto old_key = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vexlo-key"));
    const auto old_mods = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vexlo-mods"));
    if (old_key)
        gtk_widget_remove_accelerator(item, keys_group, old_key, GdkModifierType(old_mods));
    auto keys = text.shortcut ? parse_shortcut(*text.shortcut) : Result<Shortcut>(fail(""));
    guint key = 0, mods = 0;
    if (keys) {
        key = gdk_keyval_to_lower(keys->keysym);
        mods = (keys->modifiers & Ctrl ? GDK_CONTROL_MASK : 0) | (keys->modifiers & Alt ? GDK_MOD1_MASK : 0) |
               (keys->modifiers & Shift ? GDK_SHIFT_MASK : 0);
        gtk_widget_add_accelerator(item, "activate", keys_group, key, GdkModifierType(mods),
                                   GTK_ACCEL_VISIBLE);
    }
    gtk_label_set_text(GTK_LABEL(shown), keys ? shown_keys(*text.shortcut).c_str() : "");
    g_object_set_data(G_OBJECT(item), "vexlo-key", GUINT_TO_POINTER(key));
    g_object_set_data(G_OBJECT(item), "vexlo-mods", GUINT_TO_POINTER(mods));
}

// Without a StatusNotifierItem host the indicator falls back to an icon in the XEmbed tray.
// The library's own fallback names a status icon that is already realized, which makes GTK
// unrealize and show its window again and log a Gdk-CRITICAL on every start; this one is made
// with its picture at once and never renamed. GtkStatusIcon is deprecated, yet it is the only
// icon an XEmbed tray shows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct VexloIndicator {
    AppIndicator parent;
};
struct VexloIndicatorClass {
    AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(VexloIndicator, vexlo_indicator, APP_INDICATOR_TYPE)

std::string picture_file(AppIndicator* indicator) {
    const char* dir = app_indicator_get_icon_theme_path(indicator);
    const char* icon = app_indicator_get_icon(indicator);
    return fmt::format("{}/{}.png", dir ? dir : ".", icon ? icon : "");
}

void fallback_changed(AppIndicator* indicator, gpointer icon) {
    auto* status = GTK_STATUS_ICON(icon);
    gtk_status_icon_set_from_file(status, picture_file(indicator).c_str());
    gtk_status_icon_set_visible(status, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void fallback_menu(AppIndicator* indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(indicator))
        gtk_menu_popup_at_pointer(menu, nullptr);
}

GtkStatusIcon* vexlo_indicator_fallback(AppIndicator* indicator) {
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(picture_file(indicator).c_str());
    fallback_changed(indicator, icon);
    for (const char* signal : {APP_INDICATOR_SIGNAL_NEW_ICON, APP_INDICATOR_SIGNAL_NEW_STATUS})
        g_signal_connect(indicator, signal, G_CALLBACK(fallback_changed), icon);
    // The title has no signal of its own: it is read again whenever the tooltip is asked for.
    g_object_set(icon, "has-tooltip", TRUE, nullptr);
    g_signal_connect(
        icon, "query-tooltip",
        G_CALLBACK(+[](GtkStatusIcon*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer data) {
            const char* title = app_indicator_get_title(APP_INDICATOR(data));
            gtk_tooltip_set_text(tooltip, title ? title : "");
            return gboolean(title != nullptr);
        }),
        indicator);
    g_signal_connect_swapped(icon, "activate", G_CALLBACK(fallback_menu), indicator);
    g_signal_connect_swapped(icon, "popup-menu", G_CALLBACK(fallback_menu), indicator);
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GtkStatusIcon* self, GParamSpec*, gpointer) {
                         const bool embedded = gtk_status_icon_is_embedded(self) != FALSE;
                         // Said once it is so: whether the tray took the icon shows nowhere else.
                         if (g_embedded.exchange(embedded) != embedded)
                             log_line("tray", "{}",
                                      embedded ? "the icon is in the system tray"
                                               : "the icon left the system tray");
                         shown_changed();
                     }),
                     nullptr);
    return icon;
}

void vexlo_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(indicator, icon);
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
    g_embedded = false;
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

void vexlo_indicator_class_init(VexloIndicatorClass* klass) {
    klass->parent_class.fallback = vexlo_indicator_fallback;
    klass->parent_class.unfallback = vexlo_indicator_unfallback;
}

void vexlo_indicator_init(VexloIndicator*) {}
#pragma GCC diagnostic pop

} // namespace

std::string tray_picture_png(TrayPicture picture) {
    const Look look = look_of(picture);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);

    // A plate across the middle with the word in capitals.
    cairo_set_source_rgb(cr, look.plate.r, look.plate.g, look.plate.b);
    rounded_rect(cr, 0.5, 9, 31, 14, 4);
    cairo_fill(cr);

    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    pango_font_description_set_absolute_size(font, 8.5 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "VEXLO", -1);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    if (ink.width > 28) {
        // A wide system font would overrun the plate; shrink it to fit.
        pango_font_description_set_absolute_size(font, 8.5 * 28 / ink.width * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_get_pixel_extents(layout, &ink, &logical);
    }
    cairo_set_source_rgb(cr, look.letters.r, look.letters.g, look.letters.b);
    cairo_move_to(cr, 16.0 - ink.x - ink.width / 2.0, 16.0 - ink.y - ink.height / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);

    if (look.dot) {
        // The clips ring is running: a red dot in a dark ring at the top right corner.
        const Rgb ring = hex(0x1A1B1F), dot = hex(0xFF3B30);
        cairo_arc(cr, 26, 6, 5.5, 0, 2 * G_PI);
        cairo_set_source_rgb(cr, ring.r, ring.g, ring.b);
        cairo_fill(cr);
        cairo_arc(cr, 26, 6, 4, 0, 2 * G_PI);
        cairo_set_source_rgb(cr, dot.r, dot.g, dot.b);
        cairo_fill(cr);
    }

    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

struct Tray::Impl {
    AppIndicator* indicator = nullptr; // made once the session bus answers
    GtkWidget* menu = nullptr;
    GtkAccelGroup* keys = gtk_accel_group_new(); // the items' shortcuts, shown only
    struct Item {
        GtkWidget* widget;
        gulong handler;
    };
    std::map<std::string, Item, std::less<>> items;
    std::function<void(std::string_view)> on_choice;
    // What the indicator is made with, kept up to date until it is.
    std::string id, title;
    std::filesystem::path picture_dir;
    TrayPicture picture = TrayPicture::Ready;
    GDBusConnection* bus = nullptr;
    GCancellable* bus_wait = g_cancellable_new();
    int bus_tries = 0;
    guint bus_retry = 0;

    ~Impl() {
        g_cancellable_cancel(bus_wait);
        g_object_unref(bus_wait);
        if (bus_retry)
            g_source_remove(bus_retry);
        g_clear_object(&bus);
    }

    Item* find(std::string_view key) {
        auto it = items.find(key);
        return it == items.end() ? nullptr : &it->second;
    }
};

namespace {

void make_tray_indicator(Tray::Impl& impl) {
    impl.indicator = APP_INDICATOR(g_object_new(vexlo_indicator_get_type(), "id", impl.id.c_str(), "category",
                                                "ApplicationStatus", "icon-name", icon_name(impl.picture),
                                                "icon-theme-path", impl.picture_dir.c_str(), nullptr));
    app_indicator_set_title(impl.indicator, impl.title.c_str());
    app_indicator_set_menu(impl.indicator, GTK_MENU(impl.menu));
    app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The indicator tells when a status-notifier host takes the icon or lets it go; without one
    // the fallback icon tells when an XEmbed tray embeds it. With neither no icon shows.
    g_signal_connect(impl.indicator, "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                         g_host_took_it = connected != FALSE;
                         shown_changed();
                     }),
                     nullptr);
}

// A bus not up yet is asked again for about a minute, a slow login's worth.
constexpr int kTrayBusTries = 20;
constexpr guint kTrayBusRetryMs = 3000;

void wait_for_tray_bus(Tray::Impl& impl);

void tray_bus_answered(GObject*, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto& impl = *static_cast<Tray::Impl*>(data);
    if (!bus && ++impl.bus_tries < kTrayBusTries) {
        impl.bus_retry = g_timeout_add(
            kTrayBusRetryMs,
            [](gpointer self) {
                auto& waiting = *static_cast<Tray::Impl*>(self);
                waiting.bus_retry = 0;
                wait_for_tray_bus(waiting);
                return G_SOURCE_REMOVE;
            },
            &impl);
        return;
    }
    if (!bus)
        log_line("tray", "no session bus, so the icon can show only in a system tray: {}", error->message);
    impl.bus = bus;
    make_tray_indicator(impl);
}

// The indicator asks for the session bus and watches for the panel's watcher at once, each on
// its own; on a bus that answers late it can see the watcher first, and then it never
// registers. Made once the shared connection is up, it has that connection from the start. A
// bus that isn't there yet would leave it without one for good, so it is asked again.
void wait_for_tray_bus(Tray::Impl& impl) {
    g_bus_get(G_BUS_TYPE_SESSION, impl.bus_wait, tray_bus_answered, &impl);
}

} // namespace

bool tray_shown() {
    return g_host_took_it || g_embedded;
}

bool tray_host_present() {
    // An XEmbed tray owns the screen's system-tray selection.
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
        if (XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, name.c_str())) != None)
            return true;
    }
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // Without a watcher the call fails at once (nothing is started for it); a watcher that
    // doesn't answer costs the start half a second at most.
    g_autoptr(GVariant) answer = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
    if (!answer)
        return false;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(answer, "(v)", &value);
    return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

Tray::Tray() : m_impl(std::make_unique<Impl>()) {}
Tray::~Tray() = default;

Result<Tray*> Tray::create(TrayOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(options.picture_dir, ec);
    if (ec)
        return fail(fmt::format("The tray pictures can't be stored: {}.", ec.message()));
    for (auto picture : kPictures) {
        auto file = options.picture_dir / (std::string(icon_name(picture)) + ".png");
        VEXLO_TRY(write_file_atomic(file, tray_picture_png(picture)));
    }

    auto* tray = new Tray();
    auto& impl = *tray->m_impl;
    impl.on_choice = std::move(options.on_choice);
    g_shown_changed = std::move(options.on_shown_changed);
    impl.menu = gtk_menu_new();
    for (const auto& entry : options.entries) {
        GtkWidget* widget = nullptr;
        switch (entry.kind) {
        case TrayEntry::Kind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case TrayEntry::Kind::Check:
            widget = gtk_check_menu_item_new();
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
            break;
        case TrayEntry::Kind::Item:
            widget = gtk_menu_item_new();
            break;
        }
        if (entry.kind != TrayEntry::Kind::Separator)
            set_item_text(widget, impl.keys, entry.text);
        gtk_widget_set_sensitive(widget, entry.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), widget);
        if (entry.kind == TrayEntry::Kind::Separator)
            continue;
        auto* id = g_strdup(entry.id.c_str());
        gulong handler = g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                auto& self = *static_cast<Impl*>(g_object_get_data(G_OBJECT(item), "vexlo-tray"));
                std::string chosen = static_cast<const char*>(data);
                if (auto* own = self.find(chosen); own && GTK_IS_CHECK_MENU_ITEM(item)) {
                    // GTK has flipped the mark already; it goes back until the program's
                    // state says otherwise through set_checked.
                    auto* check = GTK_CHECK_MENU_ITEM(item);
                    g_signal_handler_block(item, own->handler);
                    gtk_check_menu_item_set_active(check, !gtk_check_menu_item_get_active(check));
                    g_signal_handler_unblock(item, own->handler);
                }
                if (self.on_choice)
                    self.on_choice(chosen);
            }),
            id, [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
        g_object_set_data(G_OBJECT(widget), "vexlo-tray", &impl);
        impl.items.emplace(entry.id, Impl::Item{widget, handler});
    }
    gtk_widget_show_all(impl.menu);

    impl.id = std::move(options.id);
    impl.title = std::move(options.title);
    impl.picture_dir = std::move(options.picture_dir);
    impl.picture = options.picture;
    wait_for_tray_bus(impl);
    return tray;
}

void Tray::set_picture(TrayPicture picture) {
    m_impl->picture = picture;
    if (m_impl->indicator)
        app_indicator_set_icon_full(m_impl->indicator, icon_name(picture), nullptr);
}

void Tray::set_title(std::string_view title) {
    m_impl->title = title;
    if (m_impl->indicator)
        app_indicator_set_title(m_impl->indicator, m_impl->title.c_str());
}

void Tray::set_text(std::string_view id, const TrayText& text) {
    if (auto* item = m_impl->find(id))
        set_item_text(item->widget, m_impl->keys, text);
}

void Tray::set_enabled(std::string_view id, bool enabled) {
    if (auto* item = m_impl->find(id))
        gtk_widget_set_sensitive(item->widget, enabled);
}

void Tray::set_checked(std::string_view id, bool checked) {
    auto* item = m_impl->find(id);
    if (!item || !GTK_IS_CHECK_MENU_ITEM(item->widget))
        return;
    // Setting the mark activates the item; that is not the user's choice.
    g_signal_handler_block(item->widget, item->handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), checked);
    g_signal_handler_unblock(item->widget, item->handler);
}

} // namespace vexlo::platform::desktop
