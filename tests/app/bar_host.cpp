// The program's real control bar on the test display, for bar_window_test: the setup hook
// runs as at start-up and shows the bar. Below it lies a plain window that reports the clicks
// reaching it. The page's actions are printed, one line each, before they go on:
//   command <name>
//   phase <phase>          (after "start": the phase it led to)
//   cancelled              (after SIGHUP, once the take was cancelled)
//   now <phase>            (once the phase has changed, by whatever means)
//   below-click <x> <y>
// "barMoved" is carried out here, as the action dispatcher would, and printed once done. SIGWINCH shows the
// bar and SIGUSR2 hides it, as the tray and the shortcut would; SIGINT turns drawing on, as the pen's
// shortcut would; SIGHUP cancels the take, as the bar's cancel would, when the test is ready for it (SIGUSR1
// belongs to the page engine, which takes it for its garbage collector once the first window is made).
#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>

#include "app/control/actions.hpp"
#include "app/control/commands.hpp"
#include "app/control/setup.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "platform/desktop/application.hpp"
#include "shell/config.hpp"

using namespace vexlo;
namespace desktop = platform::desktop;

namespace {

void open_window_below() {
    GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(below), "below");
    gtk_window_set_decorated(GTK_WINDOW(below), FALSE);
    gtk_window_move(GTK_WINDOW(below), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(below), 1920, 1080);
    gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(
        below, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer) -> gboolean {
            std::printf("below-click %d %d\n", static_cast<int>(e->x_root), static_cast<int>(e->y_root));
            std::fflush(stdout);
            return TRUE;
        }),
        nullptr);
    gtk_widget_show(below);
}

bool handle(desktop::CommandCall& call) {
    if (call.name == "command" && call.args && call.args->contains("name") &&
        (*call.args)["name"].is_string()) {
        auto name = (*call.args)["name"].get<std::string>();
        const auto print = [&] {
            std::printf("command %s\n", name.c_str());
            std::fflush(stdout);
        };
        if (name == "barMoved") {
            app::bar_moved(app::the_app());
            print(); // once the new place is saved, which the test reads next
            call.reply.null();
            return true;
        }
        print();
        if (name == "start") {
            // The real start; the phase it leads to is printed.
            bool handled = app::invoke_handler(call);
            auto& state = app::the_app();
            auto st = state.state.lock();
            std::printf("phase %s\n", std::string(app::phase_name(st->phase)).c_str());
            std::fflush(stdout);
            return handled;
        }
    }
    return app::invoke_handler(call);
}

} // namespace

int main(int argc, char** argv) {
    auto context = shell::build_context();
    if (!context)
        return 3;
    desktop::AppBuilder builder;
    builder.invoke_handler(handle).setup([](desktop::Application& application) {
        open_window_below();
        g_unix_signal_add(
            SIGWINCH, +[](gpointer) -> gboolean { return app::show_bar(app::the_app()), G_SOURCE_CONTINUE; },
            nullptr);
        g_unix_signal_add(
            SIGUSR2, +[](gpointer) -> gboolean { return app::hide_bar(app::the_app()), G_SOURCE_CONTINUE; },
            nullptr);
        g_unix_signal_add(
            SIGINT,
            +[](gpointer) -> gboolean {
                return app::run_action(app::the_app(), "draw", std::nullopt), G_SOURCE_CONTINUE;
            },
            nullptr);
        g_unix_signal_add(
            SIGHUP,
            +[](gpointer) -> gboolean {
                app::run_action(app::the_app(), "cancel", std::nullopt);
                std::printf("cancelled\n");
                std::fflush(stdout);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
        g_timeout_add(
            100,
            +[](gpointer) -> gboolean {
                static std::string last = "idle";
                auto now = std::string(app::phase_name(app::the_app().state.lock()->phase));
                if (now != last) {
                    std::printf("now %s\n", now.c_str());
                    std::fflush(stdout);
                    last = now;
                }
                return G_SOURCE_CONTINUE;
            },
            nullptr);
        return app::setup(application);
    });
    auto built = builder.build(std::move(*context), argc, argv);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 4;
    }
    (*built)->run();
}
