// The desktop's tools as the recording actions use them, on the test display and session bus:
// the clipboard read back by another program (xclip), and the programs that open files.
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "app/control/actions.hpp"
#include "app/core/settings.hpp"
#include "app/core/state.hpp"
#include "app/recording/recording_commands.hpp"
#include "app/snipping/saved_snips.hpp"
#include "app/tray_bus.hpp"
#include "fixtures.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"
#include "scratch.hpp"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vexlo::app;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// What xclip reads from the clipboard as `target`, while this thread keeps GTK answering.
std::optional<std::string> paste(const std::string& target) {
    auto reading = std::async(std::launch::async, [target] {
        return run({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    });
    while (reading.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return reading.get();
}

// Runs GTK's loop until `done` says so, for at most 5 s.
template <typename F> void pump_until(F done) {
    for (int i = 0; i < 60000 && !done(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// What `recent` answers for `action` on `path`, once it has answered: the main loop runs meanwhile,
// as a desktop's program is started, or refused, on it.
vexlo::Result<void> recent_told(App& app, std::string_view action, const std::string& path) {
    std::optional<vexlo::Result<void>> told;
    recent_cmd(app, action, path, "", [&](vexlo::Result<void> done) { told = std::move(done); });
    pump_until([&] { return told.has_value(); });
    return told.value_or(vexlo::fail("no answer"));
}

// A clipboard manager as desktops run one: asked to save the clipboard (SAVE_TARGETS on the
// CLIPBOARD_MANAGER selection), it reads the file list from the clipboard's owner, then owns the
// clipboard itself and hands that list to whoever pastes.
class ClipboardManager {
  public:
    ClipboardManager() : m_display(XOpenDisplay(nullptr)) {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, atom("CLIPBOARD_MANAGER"), m_window, CurrentTime);
        XSync(m_display, False);
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~ClipboardManager() {
        m_thread.request_stop();
        m_thread.join();
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool asked_to_save() const { return m_asked; }
    // Whether the manager holds the clipboard now, asked on a connection of the caller's own.
    bool owns_clipboard() const {
        Display* display = XOpenDisplay(nullptr);
        const bool owns = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) == m_window;
        XCloseDisplay(display);
        return owns;
    }

  private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }
    void answer(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection = {
            SelectionNotify, 0,        True,        m_display, request.requestor, request.selection,
            request.target,  property, request.time};
        XSendEvent(m_display, request.requestor, False, 0, &reply);
        XFlush(m_display);
    }
    void serve(const std::stop_token& stop) {
        const Atom uris = atom("text/uri-list"), targets = atom("TARGETS"), held = atom("VEXLO_SAVED");
        while (!stop.stop_requested()) {
            if (!XPending(m_display)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionNotify) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                XGetWindowProperty(m_display, m_window, held, 0, 65536, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                m_saved.assign(reinterpret_cast<char*>(data), count);
                XFree(data);
                answer(m_save, m_save.property);
                XSetSelectionOwner(m_display, atom("CLIPBOARD"), m_window, CurrentTime);
                continue;
            }
            if (event.type != SelectionRequest)
                continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            if (request.selection == atom("CLIPBOARD_MANAGER") && request.target == atom("SAVE_TARGETS")) {
                m_asked = true;
                m_save = request;
                XConvertSelection(m_display, atom("CLIPBOARD"), uris, held, m_window, CurrentTime);
            } else if (request.target == targets) {
                XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&uris), 1);
                answer(request, request.property);
            } else if (request.target == uris) {
                XChangeProperty(m_display, request.requestor, request.property, uris, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(m_saved.data()),
                                static_cast<int>(m_saved.size()));
                answer(request, request.property);
            } else {
                answer(request, None);
            }
        }
    }

    Display* m_display;
    Window m_window;
    XSelectionRequestEvent m_save{};
    std::string m_saved;
    std::atomic<bool> m_asked = false;
    std::jthread m_thread;
};

// A file manager on the session bus, as desktops run one: it owns org.freedesktop.FileManager1 on
// a connection and a loop of its own and notes the items ShowItems is asked to show.
class FileManager {
  public:
    FileManager() {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [&] { return m_started; });
    }
    ~FileManager() {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    std::vector<std::string> shown() {
        std::scoped_lock lock(m_lock);
        return m_shown;
    }

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        GDBusConnection* own = tray_bus::connect(); // a connection of its own, as a program has
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            R"(<node><interface name="org.freedesktop.FileManager1">
                 <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
               </interface></node>)",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FileManager*>(data);
                g_autoptr(GVariantIter) uris = nullptr;
                const char* startup = nullptr;
                g_variant_get(params, "(as&s)", &uris, &startup);
                const char* uri = nullptr;
                std::scoped_lock lock(self->m_lock);
                while (g_variant_iter_loop(uris, "&s", &uri))
                    self->m_shown.emplace_back(uri);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {},
        };
        g_dbus_connection_register_object(own, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            own, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        {
            std::scoped_lock lock(m_lock);
            m_started = true;
        }
        m_ready.notify_all();
        g_main_loop_run(m_loop);
        // The name goes with the connection.
        g_dbus_connection_close_sync(own, nullptr, nullptr);
        g_object_unref(own);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(m_loop);
        g_main_context_unref(context);
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_lock;
    std::condition_variable m_ready;
    bool m_started = false;
    std::vector<std::string> m_shown;
};

} // namespace

TEST(Clipboard, CopiesTheFileAndTheTranscriptText) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto rec = scratch("clipboard");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    write_bytes(rec / "My Talk.mp4", "x");
    const std::string path = (rec / "My Talk.mp4").string();

    ASSERT_TRUE(recent_told(app, "copy", path));
    const std::string uri = "file://" + rec.string() + "/My%20Talk.mp4";
    EXPECT_EQ(paste("text/uri-list"), uri + "\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + uri);

    auto none = recent_told(app, "copyText", path);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "This recording has no transcript yet.");

    ASSERT_TRUE(vexlo::review::write_transcript(
        rec / "My Talk.mp4", std::vector<vexlo::review::Line>{{0, 1, "Hello"}, {3, 4, "there"}}));
    ASSERT_TRUE(recent_told(app, "copyText", path));
    EXPECT_EQ(paste("UTF8_STRING"), "Hello\r\n\r\nthere\r\n");
}

// "open" and "show" open the recording and its folder in the desktop's programs; without a
// file manager on the bus, "show" opens the folder. A stand-in program records what it was given.
TEST(FileActions, OpenAndShowUseTheDesktopsPrograms) {
    const auto& log = own_opener({"video/mp4", "inode/directory"});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto dir = scratch("openers");
    const auto rec = dir / "Videos";
    fs::create_directories(rec);
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    write_bytes(rec / "A 'b' $c.mp4", "x");
    const std::string path = (rec / "A 'b' $c.mp4").string();

    const auto wait_for_lines = [&](std::size_t lines) {
        const auto count = [&] {
            const std::string text = read_bytes(log);
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        };
        pump_until([&] { return count() >= lines; });
    };
    ASSERT_TRUE(recent_told(app, "open", path));
    wait_for_lines(1);
    ASSERT_TRUE(recent_told(app, "show", path));
    wait_for_lines(2);
    EXPECT_EQ(read_bytes(log), path + "\n" + rec.string() + "\n");
}

// Play, Show in folder and the folder items say at once, in words, when the desktop has no
// program for that kind of file; one it has a program for opens.
TEST(FileActions, NoProgramToOpenTheFileIsASentence) {
    own_opener({"video/mp4"});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto dir = scratch("no-opener");
    const auto rec = dir / "Videos";
    fs::create_directories(rec);
    write_bytes(rec / "Take 1.mp4", "x");
    write_bytes(rec / "Take 1.mkv", "x");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());

    struct Case {
        const char* name;
        const char* file; // the saved recording
        const char* action;
        std::optional<std::string> sentence; // none: opened
    } cases[] = {
        {"a video of a kind without a player", "Take 1.mkv", "openSaved",
         "No program is set to open “Take 1.mkv”."},
        {"the folder, with no file manager", "Take 1.mp4", "showSaved", "No program is set to open folders."},
        {"the recordings folder", "Take 1.mp4", "openFolder", "No program is set to open folders."},
        {"opened", "Take 1.mp4", "openSaved", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.state.lock()->saved = SavedRecording{"Take 1", rec / c.file, 1, 1, false};
        std::optional<vexlo::Result<nlohmann::json>> told;
        run_action(app, c.action, std::nullopt,
                   [&](vexlo::Result<nlohmann::json> done) { told = std::move(done); });
        pump_until([&] { return told.has_value(); });
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->has_value(), !c.sentence);
        if (c.sentence && !*told) {
            EXPECT_EQ(told->error(), *c.sentence);
        }
    }
}

// The Recent menu's answer can't wait for a program to start, but a desktop without one is
// its answer.
TEST(FileActions, TheRecentMenuSaysAtOnceThatNothingPlaysIt) {
    own_opener({});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto rec = scratch("no-player") / "Videos";
    fs::create_directories(rec);
    write_bytes(rec / "Take 1.mp4", "x");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    const auto open = recent_told(app, "open", (rec / "Take 1.mp4").string());
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), "No program is set to play MP4 videos.");
}

// The Recent menu's and the review window's Show in folder answer how it went: with no file
// manager on the bus and nothing to open folders, the sentence (the bus answers only after the
// command would have); with a file manager, the file shown selected in it.
TEST(FileActions, ShowInFolderAnswersWhatTheFileManagerDid) {
    own_opener({});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the test session bus";
    const auto rec = scratch("show-in-folder") / "Videos";
    fs::create_directories(rec);
    write_bytes(rec / "Take 1.mp4", "x");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    const std::string path = (rec / "Take 1.mp4").string();

    const auto refused = recent_told(app, "show", path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No program is set to open folders.");

    FileManager files;
    EXPECT_TRUE(recent_told(app, "show", path));
    EXPECT_EQ(files.shown(), std::vector<std::string>{"file://" + rec.string() + "/Take%201.mp4"});
}

// A saved snip's Show in folder says in words when nothing opens folders, as the bar does.
TEST(FileActions, ASnipsShowInFolderSaysAtOnceThatNothingOpensFolders) {
    own_opener({});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    vexlo::platform::desktop::MainThread::adopt();
    const auto out = scratch("no-folder-program") / "out";
    fs::create_directories(out / "Snips");
    write_bytes(out / "Snips" / "Snip 1.png", "x");
    ::setenv("VEXLO_OUTPUT_DIR", out.c_str(), 1);
    App app(settings_default());
    // On a task, as the page's command runs, while this thread keeps the main loop going.
    auto showing = std::async(std::launch::async, [&] {
        return recent_snip_cmd(app, "show", vexlo::review::path_key(out / "Snips" / "Snip 1.png"));
    });
    while (showing.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    const auto shown = showing.get();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "No program is set to open folders.");
}

// At quit the program hands the clipboard to the clipboard manager, so a copied recording can
// still be pasted once the program has gone (here: once it no longer owns the clipboard).
TEST(Clipboard, ACopiedRecordingOutlivesTheProgramWithAClipboardManager) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    const auto rec = scratch("clipboard-manager");
    ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
    App app(settings_default());
    write_bytes(rec / "Kept.mp4", "x");
    vexlo::platform::desktop::MainThread::adopt(); // this thread is GTK's, as the program's main thread is
    ClipboardManager manager;
    ASSERT_TRUE(recent_told(app, "copy", (rec / "Kept.mp4").string()));
    vexlo::platform::desktop::store_clipboard();
    EXPECT_TRUE(manager.asked_to_save());
    for (int i = 0; i < 2000 && !manager.owns_clipboard(); ++i)
        g_usleep(1000);
    EXPECT_TRUE(manager.owns_clipboard()) << "the program's copy has been handed over";
    EXPECT_EQ(paste("text/uri-list"), "file://" + rec.string() + "/Kept.mp4\r\n");
}
