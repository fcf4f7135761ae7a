/*
 * Shows GTK's native save chooser and hands the picked path, or nothing, to a callback.
 * pick_save_path() builds the dialog and returns at once; the answer arrives later from the main
 * loop in on_save_response(). That completes the name with an extension and either finishes or
 * shows the same dialog again. A heap-allocated Pending carries the callback and file types
 * between the two, and lives until the callback has run.
 */
#include "platform/desktop/save_dialog.hpp"

#include <algorithm>
#include <cctype>

#include <gtk/gtk.h>

#include "platform/desktop/chooser.hpp"

namespace vexlo::platform::desktop {

namespace {

struct Pending {
    SavePicked done;
    std::vector<FileType> types;
    std::vector<GtkFileFilter*> filters; // owned by the dialog, in the order of `types`
};

std::string lower_case(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // of non-ASCII names can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The chosen name, with the chosen type's extension added when it has none of the types'.
std::filesystem::path with_extension(std::filesystem::path path, const Pending& pending,
                                     GtkFileFilter* chosen) {
    const std::string ext = lower_case(path.extension().string());
    // Only the path's extension was lowered, so a type's extension must be given in lower case and
    // without its dot: "A.PNG" matches "png".
    const bool known = std::ranges::any_of(pending.types, [&](const FileType& t) {
        return ext == "." + t.extension || (t.extension == "jpg" && ext == ".jpeg");
    });
    // Any listed type's extension is accepted, even if another type is selected. Leaving on an
    // empty list also keeps index 0 below valid.
    if (known || pending.types.empty())
        return path;
    auto it = std::ranges::find(pending.filters, chosen);
    // A filter that isn't ours, or null, falls back to the first type.
    const std::size_t index =
        it == pending.filters.end() ? 0 : static_cast<std::size_t>(it - pending.filters.begin());
    // Appends rather than replaces: "notes.v2" saved as png becomes "notes.v2.png", keeping the
    // part after the dot.
    path += "." + pending.types[index].extension;
    return path;
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::filesystem::path> chosen = detail::accepted_path(dialog, response);
    if (chosen) {
        std::filesystem::path named =
            with_extension(*chosen, *pending, gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog)));
        // The chooser asked about replacing the name as typed, not the one with the extension
        // added: when that one is taken, show the chooser again on it so the question comes.
        std::error_code ec;
        // An unchanged name skips this, as the chooser has already asked about it. With `ec`, a
        // failed check counts as not existing instead of throwing.
        if (named != *chosen && std::filesystem::exists(named, ec)) {
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_current_folder(chooser, named.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, named.filename().c_str());
            gtk_native_dialog_show(dialog);
            // The dialog and `pending` must outlive this return, since the next response uses
            // both. The name now has a known extension, so accepting it unchanged goes straight to
            // the callback.
            return;
        }
        chosen = std::move(named);
    }
    pending->done(std::move(chosen));
    detail::release_chooser(dialog, data);
    // Comes last because the callback lives inside `pending` and release_chooser is still given
    // its pointer.
    delete pending;
}

} // namespace

void pick_save_path(SaveRequest request, SavePicked done) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), detail::chooser_owner(request.owner),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The types are copied, not moved, because the loop below still reads them from `request`.
    auto* pending = new Pending{std::move(done), request.types, {}};
    for (const auto& type : request.types) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, type.label.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + type.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the floating reference
        pending->filters.push_back(filter);
    }
    // An index past the end, or an empty type list, selects no filter here.
    if (request.selected < pending->filters.size())
        gtk_file_chooser_set_filter(chooser, pending->filters[request.selected]);
    std::error_code ec;
    // A start that is missing or not a directory leaves the folder to the chooser.
    if (std::filesystem::is_directory(request.start, ec))
        gtk_file_chooser_set_current_folder(chooser, request.start.c_str());
    gtk_file_chooser_set_current_name(chooser, request.name.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace vexlo::platform::desktop
