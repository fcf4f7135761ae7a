/*
 * Stands in for a panel on the session bus: it accepts an item's registration, then reads and
 * clicks the item's menu. A Watcher runs a main loop on its own thread and fills a map under a
 * lock, and sender_of turns an object path into the bus name that read_item and click call.
 * read_item has to ask for the properties first, because the menu's path is one of them, and
 * returns plain copies that find searches. The calls block their thread until the tray answers, so
 * the tray's own loop must keep running elsewhere.
 */
#pragma once
// The panel's side of the tray, for tests on the test session bus: a StatusNotifierWatcher
// that notes each item that registers, and a reader and clicker of an item's menu over
// com.canonical.dbusmenu, as a panel uses them.
//
//     Watcher watcher;                                  // before the tray is built
//     auto sender = watcher.sender_of("/org/ayatana/NotificationItem/tray");
//     Item item = read_item(*sender, path);             // any thread but the tray's own
//     click(*sender, item.menu_path, find(item, "Start recording")->id);
#include <condition_variable>
#include <cstdint>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tray_bus {

// Opens a new connection at each call instead of sharing GLib's session bus one. The message bus
// flag makes GDBus say Hello, which gives the connection its own unique name. The caller owns the
// result and unrefs it; a failure is recorded against the running test and gives null.
inline GDBusConnection* connect() {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"), flags,
                                                                  nullptr, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return bus;
}

inline constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

// The panel's side: notes each item that registers, by its object path, with its bus name.
class Watcher {
  public:
    // Returns once serve has exported the object and asked for the name, so a tray built
    // afterwards finds a panel. The thread starts in the body because m_thread is declared before
    // the lock and the flag that serve uses.
    Watcher() {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [&] { return m_started; });
    }
    // Quitting ends the loop in serve, and the join then waits for its cleanup. The join has to
    // come before the members go, since the callbacks hold a plain pointer to this object.
    ~Watcher() {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    // Gives a copy, as serve's thread may change the map once the lock is released. It doesn't
    // wait: nullopt means not registered yet, so callers poll.
    std::optional<std::string> sender_of(const std::string& path) {
        std::scoped_lock lock(m_lock);
        auto it = m_items.find(path);
        return it == m_items.end() ? std::nullopt : std::optional(it->second);
    }

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GDBus runs an object's callbacks in the
        // context that was the thread's default at registration, and m_loop runs this one.
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = connect();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<Watcher*>(data);
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    const char* path = nullptr;
                    g_variant_get(params, "(&s)", &path);
                    std::scoped_lock lock(self->m_lock);
                    // The "&s" path is borrowed from params, so the map's own string copies are
                    // what outlive the call. A path that registers again replaces its earlier
                    // sender.
                    self->m_items[path] = sender;
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
               gpointer) -> GVariant* {
                // Tells an item that a panel is there to show it.
                if (std::string_view(property) == "IsStatusNotifierHostRegistered")
                    return g_variant_new_boolean(TRUE);
                if (std::string_view(property) == "ProtocolVersion")
                    return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {},
        };
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        // Asked for after the object is exported, so whoever sees the name appear can already call
        // it. Calls that come in before the loop runs wait in the context.
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        {
            // Set under the lock, so the constructor can't test the flag, miss the notify and then
            // sleep on.
            std::scoped_lock lock(m_lock);
            m_started = true;
        }
        m_ready.notify_all();
        g_main_loop_run(m_loop);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }

    std::thread m_thread;
    // Written on serve's thread before m_started is set under the lock, which is why the
    // destructor may read it from another thread.
    GMainLoop* m_loop = nullptr;
    std::mutex m_lock;
    std::condition_variable m_ready;
    bool m_started = false;
    // Object path to bus name, guarded by m_lock. Entries stay after an item leaves the bus.
    std::map<std::string, std::string> m_items;
};

struct MenuItem {
    std::int32_t id = 0;
    std::string label, type, toggle_type;
    std::string shortcut; // the keys of the item's "shortcut" property joined by "+", e.g. "Control+Alt+r"
    // The defaults here and in toggle_state are those of dbusmenu, where a property at its default
    // may be left out of the reply.
    bool enabled = true;
    std::int32_t toggle_state = -1;
};

struct Item {
    std::string title, icon, menu_path;
    std::vector<MenuItem> menu;
};

// Reads the item's properties and its whole menu, as a panel does. Any thread but the main one.
inline Item read_item(const std::string& sender, const std::string& path) {
    Item item;
    GDBusConnection* bus = connect();
    // Null after an error or 5000 ms; the Item then comes back with empty strings and no menu,
    // which callers can test for.
    GVariant* all =
        g_dbus_connection_call_sync(bus, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                    "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (all) {
        GVariant* props = g_variant_get_child_value(all, 0);
        // Borrowed from props, so it is copied into the item before the unref. A lookup that finds
        // no key of the asked type leaves the field empty.
        const char* text = nullptr;
        if (g_variant_lookup(props, "Title", "&s", &text))
            item.title = text;
        if (g_variant_lookup(props, "IconName", "&s", &text))
            item.icon = text;
        if (g_variant_lookup(props, "Menu", "&o", &text))
            item.menu_path = text;
        g_variant_unref(props);
        g_variant_unref(all);
    }
    // Parent 0 is the root, depth -1 asks for every level, and the empty list of names asks for
    // all properties.
    GVariant* layout = item.menu_path.empty()
                           ? nullptr
                           : g_dbus_connection_call_sync(
                                 bus, sender.c_str(), item.menu_path.c_str(), "com.canonical.dbusmenu",
                                 "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout) {
        guint revision = 0;
        GVariant* root = nullptr;
        g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // The children come as an array of variants, so each is unwrapped once before its
            // fields can be read.
            GVariant* child = g_variant_get_variant(boxed);
            MenuItem entry;
            GVariant* props = nullptr;
            // The null skips the child's own children, so the menu holds the top level alone.
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
            const char* text = nullptr;
            // GLib writes a gboolean, which is an int, so it can't go straight into the bool
            // field.
            gboolean flag = TRUE;
            if (g_variant_lookup(props, "label", "&s", &text))
                entry.label = text;
            if (g_variant_lookup(props, "type", "&s", &text))
                entry.type = text;
            if (g_variant_lookup(props, "toggle-type", "&s", &text))
                entry.toggle_type = text;
            if (g_variant_lookup(props, "enabled", "b", &flag))
                entry.enabled = flag;
            g_variant_lookup(props, "toggle-state", "i", &entry.toggle_state);
            // A list of key combinations, each a list of keys; the first one is used. [["Control",
            // "Alt", "r"]] gives "Control+Alt+r", with no "+" before key 0.
            if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
                if (g_variant_n_children(keys) > 0) {
                    GVariant* combo = g_variant_get_child_value(keys, 0);
                    for (gsize k = 0; k < g_variant_n_children(combo); ++k) {
                        const char* key = nullptr;
                        g_variant_get_child(combo, k, "&s", &key);
                        entry.shortcut += (k ? "+" : "") + std::string(key);
                    }
                    g_variant_unref(combo);
                }
                g_variant_unref(keys);
            }
            item.menu.push_back(entry);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
    }
    g_object_unref(bus);
    return item;
}

// Sends the event a panel sends for a chosen item, with 0 as its data and timestamp. A call that
// fails fails the test without ending it. The reply doesn't show that the choice was handled, so
// callers wait for the effect themselves.
inline void click(const std::string& sender, const std::string& menu_path, std::int32_t id) {
    GDBusConnection* bus = connect();
    GVariant* done =
        g_dbus_connection_call_sync(bus, sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(done, nullptr);
    if (done)
        g_variant_unref(done);
    g_object_unref(bus);
}

// Gives the first entry whose label matches exactly, or null. The pointer leads into item.menu, so
// it lasts as long as that Item does; with a temporary Item it must be used within the same
// expression.
inline const MenuItem* find(const Item& item, std::string_view label) {
    for (const auto& entry : item.menu)
        if (entry.label == label)
            return &entry;
    return nullptr;
}

} // namespace tray_bus
