#include "platform/desktop/file_actions.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <string>

namespace vexlo::platform::desktop {

namespace fs = std::filesystem;

namespace {

// xdg-open with the one argument. An absolute path starts with "/", so it can't be read as an
// option. GLib reaps the child itself.
void xdg_open(const fs::path& target) {
    std::string arg = fs::absolute(target).string();
    char program[] = "xdg-open";
    char* argv[] = {program, arg.data(), nullptr};
    g_spawn_async(nullptr, argv, nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                           G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, nullptr, nullptr);
}

std::string file_uri(const fs::path& path) {
    g_autoptr(GFile) file = g_file_new_for_path(fs::absolute(path).c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return uri ? uri : "";
}

struct ShowRequest {
    fs::path folder;
};

void show_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply)
        xdg_open(request->folder);
}

// The two forms a file manager pastes from, made when another program asks for them.
struct ClipboardFile {
    std::string uri;
};

void clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* file = static_cast<const ClipboardFile*>(data);
    const std::string text = info == 0 ? file->uri + "\r\n" : "copy\n" + file->uri;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void clipboard_clear(GtkClipboard*, gpointer data) {
    delete static_cast<ClipboardFile*>(data);
}

} // namespace

void open_file(const fs::path& path) {
    xdg_open(path);
}

void open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    open_file(folder);
}

void show_in_folder(const fs::path& path) {
    const fs::path folder = fs::absolute(path).parent_path();
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        xdg_open(folder);
        return;
    }
    const std::string uri = file_uri(path);
    const char* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, show_done,
                           new ShowRequest{folder});
}

Result<void> recycle(const fs::path& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autoptr(GError) error = nullptr;
    if (!g_file_trash(file, nullptr, &error))
        return fail(error ? error->message : "The file couldn't be moved to the Trash.");
    return {};
}

bool copy_file_to_clipboard(const fs::path& path) {
    static const GtkTargetEntry targets[] = {
        {const_cast<char*>("text/uri-list"), 0, 0},
        {const_cast<char*>("x-special/gnome-copied-files"), 0, 1},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* file = new ClipboardFile{file_uri(path)};
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), clipboard_get,
                                     clipboard_clear, file)) {
        delete file;
        return false;
    }
    gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
    return true;
}

bool copy_text_to_clipboard(std::string_view text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return false;
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
}

void store_clipboard() {
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

} // namespace vexlo::platform::desktop
