#include "platform/desktop/application.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "platform/desktop/local_files.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/registry.hpp"
#include "platform/desktop/shortcuts.hpp"
#include "platform/desktop/single_instance.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::desktop {

namespace detail {

Shared& shared() {
    static Shared s;
    return s;
}

namespace {

// The web process lets go of what closed windows held (the blocks its pages freed, caches) each
// time it finds its footprint past the lower threshold, which the pages pass once a snip has
// been taken: so every 5 s while they hold more than a fresh start. With WebKit's defaults (a
// third of up to 3 GB) rounds of snips and editors took it past a GB first. The stricter release,
// which also drops compiled code and decoded pictures, waits for what only a big document brings.
WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 1024); // MB
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.15);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 5); // seconds
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

} // namespace

WebKitWebContext* web_context() {
    auto& s = shared();
    if (!s.web_context) {
        s.web_context = new_web_context();
        webkit_web_context_set_cache_model(s.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        register_scheme(s.web_context);
    }
    return s.web_context;
}

void set_window_icon() {
    static bool set = false;
    if (std::exchange(set, true))
        return;
    // Every window carries the program's picture, the same plate as the tray's "ready" one.
    const std::string png = tray_picture_png(TrayPicture::Ready);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return;
    bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
}

} // namespace detail

namespace {

std::string policy_header(const AppContext& context) {
    std::string out;
    for (auto directive : context.csp) {
        if (directive.starts_with("script-src"))
            for (auto hash : context.assets->script_hashes) {
                directive += ' ';
                directive += hash;
            }
        out += (out.empty() ? "" : "; ") + directive;
    }
    return out;
}

// Whole-screen pictures come and go with every snip, here and in the web process (the editor's
// canvases). glibc raises its threshold for mapping a block on its own each time such a block is
// freed, after which these blocks are carved from the heap among small ones and are not given back:
// twenty snips kept hundreds of MB. A fixed threshold keeps every block of this size or more
// mapped on its own and returned to the system the moment it is freed. The web processes
// inherit theirs from the environment, set before the first of them starts, and map blocks from
// a quarter MB: what each window's painting takes in blocks under 2 MB was carved from the
// arenas of the web process's threads, and rounds of editors left those full of freed holes.
void keep_big_blocks_returnable() {
    constexpr int kOwnMappingBytes = 2 << 20;
    constexpr int kWebMappingBytes = 256 << 10;
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    std::string tunables = fmt::format("glibc.malloc.mmap_threshold={}", kWebMappingBytes);
    if (const char* set = g_getenv("GLIBC_TUNABLES"); set && *set) {
        if (std::string_view(set).find("glibc.malloc.mmap_threshold") != std::string_view::npos)
            return;
        tunables = std::string(set) + ":" + tunables;
    }
    g_setenv("GLIBC_TUNABLES", tunables.c_str(), TRUE);
}

std::string current_dir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

} // namespace

AppBuilder& AppBuilder::single_instance(SecondInstanceHandler handler) {
    m_plugins.push_back(Plugin::SingleInstance);
    m_second_instance = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::global_shortcuts() {
    m_plugins.push_back(Plugin::GlobalShortcuts);
    return *this;
}

AppBuilder& AppBuilder::updater(UpdaterConfig config) {
    m_plugins.push_back(Plugin::Updater);
    m_updater = std::move(config);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_end_request(EndHandler handler) {
    m_on_end = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::before_exit(ThreadsEnd end_threads) {
    m_before_exit = std::move(end_threads);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

Result<Application*> AppBuilder::build(AppContext context, int argc, char** argv) {
    // First, before anything of this process talks to the X server.
    x11::init_threads();
    auto* app = new Application();
    app->m_context = std::move(context);
    app->m_setup = std::move(m_setup);
    app->m_on_end = std::move(m_on_end);
    app->m_before_exit = std::move(m_before_exit);
    for (int i = 1; i < argc; ++i)
        app->m_args.emplace_back(argv[i]);
    auto& shared = detail::shared();
    shared.app = app;
    shared.handler = std::move(m_handler);
    MainThread::adopt();

    for (auto plugin : m_plugins) {
        switch (plugin) {
        case Plugin::SingleInstance: {
            auto dir = runtime_dir();
            if (!dir)
                return fail(dir.error());
            auto role = SingleInstance::acquire(*dir, app->m_context.identifier, app->m_args, current_dir(),
                                                [app, handler = m_second_instance](auto args, auto cwd) {
                                                    if (handler)
                                                        handler(*app, std::move(args), std::move(cwd));
                                                });
            if (!role)
                return fail(role.error());
            if (*role == SingleInstance::Role::Secondary)
                std::_Exit(0);
            break;
        }
        case Plugin::GlobalShortcuts:
            app->m_shortcuts = GlobalShortcuts::start();
            break;
        case Plugin::Updater:
            app->m_updater = m_updater;
            break;
        }
    }

    keep_big_blocks_returnable();
    // WebKit's memory-pressure monitor reads the system's memory every second, for pages that
    // are few and small: wake-ups at rest for nothing. The web processes watch their own memory
    // (new_web_context). Set before the first web context, whose processes inherit it.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", TRUE);
    // The pages are small and mostly still: painted on the CPU, the web process keeps no GPU
    // painting contexts and their tile textures (about 40 MB), and the windows are still
    // composited as before, so see-through windows draw as they did.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
    // Video is painted on the CPU too: the GL video sink, which WebKit looks for (and warns
    // about when its GStreamer plugin is missing) at each player, would be no use.
    g_setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", TRUE);
    // A video's sound goes through one mixer of the web process, so the player keeps the
    // system's clock rather than the sound output's. That clock stands still while the output
    // doesn't play (a sound server that idles its speakers, starts late or not at all), and the
    // picture and time then stood still too, for as long as the page had sat loaded.
    g_setenv("WEBKIT_GST_ENABLE_AUDIO_MIXER", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr))
        return fail("There is no display to show Vexlo on: DISPLAY isn't set or can't be opened.");
    x11::watch_server_loss(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), Application::end_without_display);
    detail::keep_windows_out_of_captures();

    shared.csp = policy_header(app->m_context);
    return app;
}

void Application::run() {
    // The setup hook goes before every other source of the first loop turn, so a second
    // launch handed over at once still finds the application state built.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* app = static_cast<Application*>(data);
            if (app->m_setup) {
                auto done = app->m_setup(*app);
                if (!done) {
                    log_text(fmt::format("Failed to setup app: {}", done.error()));
                    Application::exit(1);
                }
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    if (m_on_end)
        watch_end_signals();
    gtk_main();
    exit(0);
}

void Application::watch_end_signals() {
    // GLib turns each signal into a main-loop source, so the handler runs as ordinary main-thread
    // code and may take locks and start threads, which a signal handler never could.
    struct Watch {
        Application* app;
        int signal;
        const char* name;
    };
    static Watch watches[] = {{this, SIGTERM, "SIGTERM"}, {this, SIGINT, "SIGINT"}, {this, SIGHUP, "SIGHUP"}};
    for (auto& watch : watches) {
        watch.app = this;
        g_unix_signal_add(
            watch.signal,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Watch*>(data);
                w->app->m_on_end(*w->app, fmt::format("{} received", w->name));
                return G_SOURCE_CONTINUE;
            },
            &watch);
    }
}

void Application::end_without_display() {
    auto& shared = detail::shared();
    shared.display_gone = true;
    Application* app = shared.app;
    if (!app || !app->m_on_end) {
        log_text("ending: the display went away");
        std::_Exit(1);
    }
    app->m_on_end(*app, "the display went away");
    // The end goes on on threads of its own and exits the process. This thread never returns
    // into GDK, whose connection is gone; it ends the process itself only if the end stalls.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    log_text("ending: the take wasn't finished in time after the display went away");
    std::_Exit(1);
}

void Application::exit(int code) {
    auto& shared = detail::shared();
    // Once: a step of the end that exits again leaves at once.
    static std::atomic<bool> ending{false};
    if (MainThread::is_current() && !shared.display_gone && shared.app && !ending.exchange(true)) {
        // The shortcuts go first, so that no key reaches a program that is ending.
        shared.app->m_shortcuts.reset();
        if (shared.app->m_before_exit)
            shared.app->m_before_exit();
    }
    // Static destructors would race a thread that may still run; none run.
    std::quick_exit(code);
}

void Application::end(int code) {
    // With no main loop to hand the end to (the display went away, or no application was built,
    // as in a test), the program leaves from here.
    if (detail::shared().display_gone || !detail::shared().app)
        std::quick_exit(code);
    MainThread::post([code] { exit(code); });
}

Result<std::string> Application::allow_file(const std::filesystem::path& path) {
    return detail::shared().files.allow(path);
}

} // namespace vexlo::platform::desktop
