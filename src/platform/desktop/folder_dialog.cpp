#include "platform/desktop/folder_dialog.hpp"

#include <gtk/gtk.h>

#include "platform/desktop/chooser.hpp"

namespace vexlo::platform::desktop {

namespace {

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* done = static_cast<FolderPicked*>(data);
    (*done)(detail::accepted_path(dialog, response));
    detail::release_chooser(dialog, data);
    delete done;
}

} // namespace

void pick_folder(FolderRequest request, FolderPicked done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), detail::chooser_owner(request.owner),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // A folder not made yet (the default one before the first recording) opens at the nearest
    // folder above it that is there, not at the chooser's list of recent files.
    std::error_code ec;
    std::filesystem::path start = request.start;
    while (!start.empty() && !std::filesystem::is_directory(start, ec) && start != start.parent_path())
        start = start.parent_path();
    if (!start.empty() && std::filesystem::is_directory(start, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new FolderPicked(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace vexlo::platform::desktop
