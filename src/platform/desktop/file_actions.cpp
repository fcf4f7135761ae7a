/*
 * Opens files and folders, trashes files and offers data on the clipboard, through GIO and GTK.
 * The opening calls, and the fallback of show_in_folder, meet in open_with_default, which tells
 * `done` how it went, either before it returns or later from the main loop. Copies hand GTK a heap
 * object and callbacks that produce the data on request; GTK's clear callback frees it. The copies
 * also set g_offered, which store_clipboard checks, and move g_sequence on, which
 * clipboard_sequence reads.
 */
#include "platform/desktop/file_actions.hpp"

#include <atomic>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

#include "base/log.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop {

namespace fs = std::filesystem;

namespace {

std::string file_uri(const fs::path& path);

// What the desktop needs a program for, in the user's words, by content type.
struct Kind {
    std::string_view type;
    std::string_view words;
};
constexpr Kind kKinds[] = {
    {"inode/directory", "open folders"}, {"video/mp4", "play MP4 videos"},
    {"image/png", "open PNG pictures"},  {"image/jpeg", "open JPG pictures"},
    {"text/plain", "open text files"},   {"application/x-subrip", "open subtitle files"},
};

// The type must match a row exactly; otherwise the sentence names the file, as in: No program is
// set to open “notes.xyz”.
std::string no_program(std::string_view type, const fs::path& target) {
    for (const Kind& kind : kKinds)
        if (kind.type == type)
            return fmt::format("No program is set to {}.", kind.words);
    return fmt::format("No program is set to open “{}”.", target.filename().string());
}

// User data of an asynchronous launch: made in open_with_default, freed in launched.
struct Launch {
    std::string app; // the program's name, for the sentence
    Opened done;
};

Result<void> not_started(const char* app, const GError* error) {
    return fail(fmt::format("Couldn't start {}: {}.", app ? app : "the program",
                            error ? error->message : "it didn't start"));
}

void launched(GObject* source, GAsyncResult* result, gpointer data) {
    // Ownership is taken back first, so the request is freed whichever way the launch ended.
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error))
        launch->done({});
    else
        launch->done(not_started(launch->app.c_str(), error));
}

// Opens the file or folder with the program the desktop has for its type. Asking first means
// that a type without one is told at once, not after an opener has tried programs for seconds.
void open_with_default(const fs::path& target, Opened done) {
    if (!done)
        done = [](Result<void>) {};
    const fs::path absolute = fs::absolute(target);
    std::error_code ec;
    g_autofree char* guessed = nullptr;
    // The guess goes by the file name alone; no contents are read. A null `guessed` marks a
    // directory from here on.
    if (!fs::is_directory(absolute, ec))
        guessed = g_content_type_guess(absolute.filename().c_str(), nullptr, 0, nullptr);
    g_autofree char* mime = g_content_type_get_mime_type(guessed ? guessed : "inode/directory");
    const std::string type = mime ? mime : (guessed ? guessed : "inode/directory");
    g_autoptr(GAppInfo) app = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (!app) {
        done(fail(no_program(type, absolute)));
        return;
    }
    const std::string uri = file_uri(absolute);
    // A one-item list on the stack that borrows the text of `uri`, so neither is freed through
    // GLib.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    const char* name = g_app_info_get_display_name(app);
    // A program started here would write its warnings (and those of the helpers it starts, such
    // as a file manager's thumbnailers) into this one's standard error, which is the log: it
    // gets streams of its own. One the session bus starts is the bus's child, not this one's.
    if (G_IS_DESKTOP_APP_INFO(app) &&
        !g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "DBusActivatable")) {
        // If this open fails, `quiet` is -1, which GLib takes as no descriptor given, and the
        // launch still goes ahead. O_CLOEXEC keeps this descriptor itself out of the started
        // program, which gets it only as its three standard streams.
        const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        g_autoptr(GError) error = nullptr;
        const bool started = g_desktop_app_info_launch_uris_as_manager_with_fds(
            G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
            quiet, quiet, quiet, &error);
        if (quiet >= 0)
            ::close(quiet);
        done(started ? Result<void>{} : not_started(name, error));
        return;
    }
    // The answer comes later, in launched. The name is copied into the request because it belongs
    // to `app`, which is released when this function returns.
    g_app_info_launch_uris_async(app, &uris, nullptr, nullptr, launched,
                                 new Launch{name ? name : "the program", std::move(done)});
}

std::string file_uri(const fs::path& path) {
    g_autoptr(GFile) file = g_file_new_for_path(fs::absolute(path).c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return uri ? uri : "";
}

// Keeps the folder past the return of show_in_folder, for the fallback in show_done.
struct ShowRequest {
    fs::path folder;
    Opened done;
};

void show_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // No reply means the call failed, for example because no file manager answers to that name or
    // the time ran out. `done` then moves on to the fallback and hears only how that went.
    if (!reply)
        open_with_default(request->folder, std::move(request->done));
    else if (request->done)
        request->done({});
}

// Whether the program has put something on the clipboard in this run: only then is there
// anything for the clipboard manager at quit.
std::atomic<bool> g_offered = false;

// Compare values for equality, not order, since the count wraps. One copy can move it by more than
// one: a picture replacing the program's own picture takes it from 5 to 7, once in picture_clear
// and once in copy_png_to_clipboard.
std::atomic<std::uint32_t> g_sequence = 0;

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

void picture_get(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* png = static_cast<const std::vector<std::uint8_t>*>(data);
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, png->data(),
                           static_cast<gint>(png->size()));
}

void picture_clear(GtkClipboard*, gpointer data) {
    delete static_cast<std::vector<std::uint8_t>*>(data);
    // Losing a picture counts as a change, so that a number noted after the copy stops matching.
    // Losing a file offer, in clipboard_clear, doesn't count.
    ++g_sequence;
}

} // namespace

void open_file(const fs::path& path, Opened done) {
    open_with_default(path, std::move(done));
}

void open_folder(const std::filesystem::path& folder, Opened done) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    open_file(folder, std::move(done));
}

Result<void> answer_when_done(void (*open)(const fs::path&, Opened), const fs::path& path) {
    // Shared because the waiting thread may wake and return while set_value is still finishing on
    // the main thread; the callback's copy keeps the promise alive until then.
    auto told = std::make_shared<std::promise<Result<void>>>();
    auto answer = told->get_future();
    MainThread::post(
        [open, path, told] { open(path, [told](Result<void> how) { told->set_value(std::move(how)); }); });
    // On the main thread this wait would hold up the very loop that delivers the answer. `open`
    // must call its callback exactly once: a second set_value throws.
    return answer.get();
}

void show_in_folder(const fs::path& path, Opened done) {
    const fs::path folder = fs::absolute(path).parent_path();
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        open_with_default(folder, std::move(done));
        return;
    }
    const std::string uri = file_uri(path);
    // The "^as" in the call's format reads strings up to this null and copies them, so both locals
    // may go before the reply arrives. The call's 5000 is a timeout in milliseconds.
    const char* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, show_done,
                           new ShowRequest{folder, std::move(done)});
}

Result<void> recycle(const fs::path& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autoptr(GError) error = nullptr;
    // A file system without a Trash makes this fail; there is no fallback to deleting.
    if (!g_file_trash(file, nullptr, &error))
        return fail(error ? error->message : "The file couldn't be moved to the Trash.");
    return {};
}

bool copy_file_to_clipboard(const fs::path& path) {
    // The last number of each entry reaches clipboard_get as `info`, so the two must be changed
    // together.
    static const GtkTargetEntry targets[] = {
        {const_cast<char*>("text/uri-list"), 0, 0},
        {const_cast<char*>("x-special/gnome-copied-files"), 0, 1},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* file = new ClipboardFile{file_uri(path)};
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), clipboard_get,
                                     clipboard_clear, file)) {
        // When the claim fails GTK calls neither callback, so the object is still ours to free.
        delete file;
        return false;
    }
    // GTK forgets what may be stored when the clipboard changes owner, so this has to follow each
    // successful claim.
    gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
    g_offered = true;
    ++g_sequence;
    return true;
}

bool copy_text_to_clipboard(std::string_view text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return false;
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // No target list means that every form the text is offered in may be stored.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    g_offered = true;
    ++g_sequence;
    return true;
}

bool copy_png_to_clipboard(std::vector<std::uint8_t> png) {
    static const GtkTargetEntry targets[] = {{const_cast<char*>("image/png"), 0, 0}};
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return false;
    // On the heap because other programs may ask for the picture long after this call;
    // picture_clear frees it.
    auto* held = new std::vector<std::uint8_t>(std::move(png));
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), picture_get, picture_clear,
                                     held)) {
        delete held;
        return false;
    }
    gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
    g_offered = true;
    ++g_sequence;
    return true;
}

std::uint32_t clipboard_sequence() {
    return g_sequence;
}

void store_clipboard() {
    // Storing needs the main loop and the display, and neither is there once the display went away.
    if (!g_offered || detail::shared().display_gone)
        return;
    // The checks above come first, so a thread with nothing to store never waits for the main one.
    // Through the call the function runs again there, checks included, and goes on to the store.
    if (!MainThread::is_current())
        return MainThread::call(store_clipboard);
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

} // namespace vexlo::platform::desktop
