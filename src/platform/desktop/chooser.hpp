#pragma once
// What the folder chooser and the Save-as chooser share: the window they belong to, the path the
// user accepted, and letting the chooser go once it has answered. Main thread.
#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop::detail {

// The window `label` as a chooser's owner; null for none or an unknown label.
inline GtkWindow* chooser_owner(const std::string& label) {
    auto* entry = find(label);
    return entry && entry->window ? GTK_WINDOW(entry->window) : nullptr;
}

// The path accepted in a chooser's "response"; none when it was cancelled, or when the place
// chosen isn't on the local file system (a network place has no path).
inline std::optional<std::filesystem::path> accepted_path(GtkNativeDialog* dialog, gint response) {
    if (response != GTK_RESPONSE_ACCEPT)
        return std::nullopt;
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (!name)
        return std::nullopt;
    std::filesystem::path path(name);
    g_free(name);
    return path;
}

// Stops the chooser's answers reaching `data` and drops the reference that kept it.
inline void release_chooser(GtkNativeDialog* dialog, gpointer data) {
    g_signal_handlers_disconnect_by_data(dialog, data);
    g_object_unref(dialog);
}

} // namespace vexlo::platform::desktop::detail
