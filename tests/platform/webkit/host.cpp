// A program on the real desktop layer for the WebKitGTK test: it opens test pages in three
// windows, answers their test commands and prints what the pages report, one line each:
//   result <name> <1|0> <detail>
//   window <label> <x> <y> <width> <height>
// With "--app" it runs the program's own setup hook and commands and opens app-test.html (or
// the page named), with updates signed by VEXLO_TEST_UPDATE_PUBKEY from a server whose
// certificate is VEXLO_TEST_UPDATE_CA when those are set; those pages may also ask for
// "test_window" (the window id the test put in VEXLO_TEST_WINDOW), "tone" {hz, seconds} (a
// tone played into the default speakers) and "tones_playing" (how many have not yet ended).
// Adding "--speech-model FILE" makes it transcribe with that model file (it must already be in
// the data folder's "models"), and its first recognition waits until it is stopped.
// With "--idle N" it opens N windows of an idle page instead and prints "ready" (bench/startup).
// With "--app", "drive <json>" lines on standard input reach its page as the event "drive".
// Commands on standard input otherwise: "navigate" (asks the bar page to leave the origin), "menu"
// (asks it to pop up a menu; "result menu-shown 1" follows once it is on screen), "retitle" (asks it to
// change its tooltip), "tooltip" (prints "result tooltip 1 <text>" of the tooltip on screen, or an empty
// text), "close" (closes pin-1 as its close button would), "flood" (asks bubble2's page to send
// commands without pause; "result flood-refused 1" follows once those past the limit were refused;
// its "park" commands are held until "unpark", which prints
// "result parked-most 1 <n>", the most held at once), "hold" (keeps the main thread busy, after printing
// "result held 1", until "release"), "stray" (a web view that is none of the program's windows, made in its
// web context, sends a command; prints "result stray 1 <status> <kind> <answer>"), "quit".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <iostream>
#include <pthread.h>
#include <semaphore>
#include <thread>

#include "app/control/commands.hpp"
#include "app/control/setup.hpp"
#include "app/review/transcription.hpp"
#include "platform/desktop/application.hpp"
#include "platform/desktop/events.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/registry.hpp"
#include "platform/desktop/task_pool.hpp"
#include "platform/desktop/window.hpp"
#include "review/model_download.hpp"
#include "review/recording_paths.hpp"
#include "shell/config.hpp"

namespace vexlo::test_pages {
extern const platform::desktop::AssetTable assets;
}

using namespace vexlo::platform::desktop;
using nlohmann::json;

namespace {

std::string g_video, g_unlisted;
std::atomic<int> g_tones{0}; // tones still playing
int g_idle_windows = 0;
Application* g_app = nullptr;
std::vector<Reply> g_parked; // main thread
std::size_t g_most_parked = 0;
bool g_unparked = false;

std::vector<std::uint8_t> big_bytes() {
    std::vector<std::uint8_t> out(33'000'000);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((i * 31 + 7) & 255);
    return out;
}

void print_window(const std::string& label) {
    if (auto r = windows::outer_rect(label))
        std::printf("window %s %d %d %lld %lld\n", label.c_str(), r->left, r->top,
                    static_cast<long long>(r->width()), static_cast<long long>(r->height()));
    std::fflush(stdout);
}

// A web view in the program's context that no window of the program holds: once its page has
// loaded, it sends a command and prints the answer it got.
void send_from_a_stray_view() {
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(detail::shared().web_context));
    g_object_ref_sink(view);
    // Set up as the program's own views are, so only the program can tell it from one of them.
    g_object_set(webkit_web_view_get_settings(view), "allow-file-access-from-file-urls", TRUE, nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED)
                             return;
                         webkit_web_view_call_async_javascript_function(
                             v,
                             "const answer = await fetch('/__ipc/get_view', {method: 'POST', body: '{}'});"
                             "return `${answer.status} ${answer.headers.get('X-Vexlo-Kind')} ${await "
                             "answer.text()}`;",
                             -1, nullptr, nullptr, nullptr, nullptr,
                             [](GObject* source, GAsyncResult* result, gpointer) {
                                 GError* error = nullptr;
                                 JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                     WEBKIT_WEB_VIEW(source), result, &error);
                                 std::string text = error ? error->message : "";
                                 if (value) {
                                     char* s = jsc_value_to_string(value);
                                     text = s;
                                     g_free(s);
                                     g_object_unref(value);
                                 }
                                 if (error)
                                     g_error_free(error);
                                 std::printf("result stray %d %s\n", error ? 0 : 1, text.c_str());
                                 std::fflush(stdout);
                             },
                             nullptr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, "vexlo://localhost/idle.html");
}

// The text of GTK's tooltip window while it is on screen.
std::string shown_tooltip() {
    std::string text;
    std::function<void(GtkWidget*)> look = [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w))
            text += gtk_label_get_text(GTK_LABEL(w));
        else if (GTK_IS_CONTAINER(w))
            gtk_container_forall(
                GTK_CONTAINER(w), [](GtkWidget* c, gpointer f) { (*static_cast<decltype(look)*>(f))(c); },
                &look);
    };
    GList* all = gtk_window_list_toplevels();
    for (GList* i = all; i; i = i->next)
        if (gtk_widget_get_visible(GTK_WIDGET(i->data)) &&
            std::string(G_OBJECT_TYPE_NAME(i->data)) == "GtkTooltipWindow")
            look(GTK_WIDGET(i->data));
    g_list_free(all);
    return text;
}

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

bool handle(CommandCall& call) {
    const json args = call.args.value_or(json::object());
    const auto& n = call.name;
    if (n == "whoami") {
        call.reply.json({{"label", call.window}});
    } else if (n == "report") {
        std::string name = args.value("name", "");
        if (name == "ready-for-drag" || name == "drag-answered")
            print_window(call.window);
        std::printf("result %s %d %s\n", name.c_str(), args.value("ok", false) ? 1 : 0,
                    args.value("detail", "").c_str());
        std::fflush(stdout);
        call.reply.null();
    } else if (n == "echo_json") {
        call.reply.json(args);
    } else if (n == "async_json") {
        std::string main_name = thread_name();
        spawn_task([call = std::move(call), args, main_name]() mutable {
            json answer = args;
            answer["thread"] = thread_name();
            answer["main"] = main_name;
            call.reply.json(answer);
        });
    } else if (n == "big") {
        call.reply.bytes(big_bytes());
    } else if (n == "big_sum") {
        std::uint32_t sum = 0;
        for (auto b : big_bytes())
            sum += b;
        call.reply.json(sum);
    } else if (n == "echo_raw") {
        unsigned sum = 0;
        for (auto b : call.body)
            sum += b;
        call.reply.json({{"headers", call.headers}, {"size", call.body.size()}, {"sum", sum}});
    } else if (n == "waiting_limit") {
        call.reply.json(kMaxWaitingCommands);
    } else if (n == "park") {
        // Held unanswered until "unpark" on standard input; answered at once after it.
        if (g_unparked)
            call.reply.null();
        else
            g_parked.push_back(std::move(call.reply));
        g_most_parked = std::max(g_most_parked, g_parked.size());
        if (g_parked.size() == kMaxWaitingCommands) {
            std::printf("result parked-full 1 %zu\n", g_parked.size());
            std::fflush(stdout);
        }
    } else if (n == "fail") {
        call.reply.error("That snip isn't there any more.");
    } else if (n == "ping_other") {
        emit_to("pin-1", "ping", {{"from", call.window}});
        call.reply.null();
    } else if (n == "listening" || n == "navigate_ready") {
        std::printf("result %s 1 \n", n.c_str());
        std::fflush(stdout);
        call.reply.null();
    } else if (n == "allow_video") {
        auto url = g_app->allow_file(g_video);
        if (url)
            call.reply.json(*url);
        else
            call.reply.error(url.error());
    } else if (n == "allow_unreadable_name") {
        // A copy of the video under a name that isn't text: pages name it by its key.
        auto odd = std::filesystem::path(g_video).parent_path() / "clip \xff.mp4";
        std::error_code error;
        std::filesystem::copy_file(g_video, odd, std::filesystem::copy_options::overwrite_existing, error);
        if (auto url = g_app->allow_file(odd); url && !error)
            call.reply.json(vexlo::review::path_key(odd));
        else
            call.reply.error(error ? error.message() : url.error());
    } else if (n == "unlisted_video") {
        call.reply.json(g_unlisted);
    } else if (n == "test_window") {
        const char* id = std::getenv("VEXLO_TEST_WINDOW");
        call.reply.json(id ? json(id) : json(nullptr));
    } else if (n == "tone") {
        // Played by a process of its own, so the answer comes as the tone begins.
        auto command =
            fmt::format("ffmpeg -v error -f lavfi -i sine=frequency={}:duration={}:sample_rate=48000 "
                        "-ac 2 -f s16le - | pacat --latency-msec=20 --format=s16le --rate=48000 --channels=2",
                        args.value("hz", 1000), args.value("seconds", 1.0));
        ++g_tones;
        std::thread([command] {
            (void)std::system(command.c_str());
            --g_tones;
        }).detach();
        call.reply.null();
    } else if (n == "tones_playing") {
        call.reply.json(g_tones.load());
    } else {
        return false;
    }
    return true;
}

// The real recognizer, except that its first run waits at its first progress report until it
// is stopped (at most a minute), so a recording is sure to start while it recognises.
class FirstRunWaits : public vexlo::review::Recognizer {
  public:
    vexlo::Result<std::vector<vexlo::review::Line>> recognize(const std::filesystem::path& model,
                                                              std::span<const float> samples,
                                                              const std::function<void(float)>& progress,
                                                              const std::atomic<bool>& cancel) override {
        return m_real->recognize(
            model, samples,
            [&](float p) {
                progress(p);
                if (m_waited.exchange(true))
                    return;
                for (int i = 0; i < 6000 && !cancel.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            cancel);
    }

  private:
    std::unique_ptr<vexlo::review::Recognizer> m_real = vexlo::review::whisper_recognizer();
    std::atomic<bool> m_waited{false};
};

// Transcription with the model file `path` in place of the table's models.
void use_speech_model(const std::filesystem::path& path) {
    static const std::string file = path.filename().string();
    static const std::string digest = vexlo::review::file_sha256(path).value_or("");
    static const vexlo::review::SpeechModel model{"test", file, std::filesystem::file_size(path), digest};
    auto services = vexlo::app::real_transcription_services();
    services.recognizer = std::make_shared<FirstRunWaits>();
    services.choose_model = [](bool, bool) -> const vexlo::review::SpeechModel& { return model; };
    vexlo::app::set_transcription_services(std::move(services));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: host VIDEO UNLISTED_VIDEO\n");
        return 2;
    }
    if (std::string(argv[1]) == "--idle")
        g_idle_windows = std::atoi(argv[2]);
    if (std::string(argv[1]) == "--app") {
        g_unlisted = argv[2]; // the page to open, "-" for app-test.html
        for (int i = 3; i + 1 < argc; ++i)
            if (std::string(argv[i]) == "--speech-model")
                use_speech_model(argv[i + 1]);
        auto context = vexlo::shell::build_context();
        if (!context)
            return 3;
        context->assets = &vexlo::test_pages::assets;
        AppBuilder builder;
        // Updates are checked with the test's key and trust the test server's certificate.
        auto updater = vexlo::shell::updater_config();
        if (const char* key = std::getenv("VEXLO_TEST_UPDATE_PUBKEY"))
            updater.pubkey = key;
        if (const char* ca = std::getenv("VEXLO_TEST_UPDATE_CA"))
            updater.ca_file = ca;
        // As the program itself starts: with its global shortcuts and its updater.
        builder.global_shortcuts()
            .updater(std::move(updater))
            .invoke_handler(
                [](CommandCall& call) { return handle(call) || vexlo::app::invoke_handler(call); })
            .setup([](Application& app) -> vexlo::Result<void> {
                if (auto done = vexlo::app::setup(app); !done)
                    return done;
                // Lines "drive <json>" on standard input go to the page as the event "drive".
                std::thread([] {
                    std::string line;
                    while (std::getline(std::cin, line))
                        if (line.starts_with("drive "))
                            emit_to("bar", "drive", json::parse(line.substr(6), nullptr, false));
                }).detach();
                return windows::create({.label = "bar",
                                        .page = g_unlisted == "-" ? "app-test.html" : g_unlisted,
                                        .title = "app",
                                        .width = 300,
                                        .height = 200});
            });
        auto app = builder.build(std::move(*context), argc, argv);
        if (!app)
            return 4;
        (*app)->run();
    }
    g_video = argv[1];
    g_unlisted = argv[2];
    auto context = vexlo::shell::build_context();
    if (!context)
        return 3;
    context->assets = &vexlo::test_pages::assets;
    AppBuilder builder;
    builder.invoke_handler(handle).setup([](Application&) -> vexlo::Result<void> {
        if (g_idle_windows > 0) {
            for (int i = 0; i < g_idle_windows; ++i)
                (void)windows::create({.label = "pin-" + std::to_string(i),
                                       .page = "idle.html",
                                       .title = "idle",
                                       .width = 400,
                                       .height = 300,
                                       .position = std::pair{100 + 50 * i, 100}});
            std::printf("ready\n");
            std::fflush(stdout);
            return {};
        }
        const std::pair<const char*, int> windows_to_open[] = {
            {"bar", 200}, {"pin-1", 700}, {"bubble2", 1200}};
        for (auto [label, x] : windows_to_open) {
            auto made = windows::create({.label = label,
                                         .page = "test.html",
                                         .title = label,
                                         .width = 400,
                                         .height = 300,
                                         .position = std::pair{x, 200},
                                         .decorations = false});
            if (!made)
                return vexlo::fail(made.error());
        }
        // A popped-up menu has its grab by the time its window is reported mapped, so keys
        // pressed after "menu-shown" reach it.
        g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
        g_signal_add_emission_hook(
            g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0,
            [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
                auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
                if (GTK_IS_WINDOW(widget) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(widget)))) {
                    std::printf("result menu-shown 1 \n");
                    std::fflush(stdout);
                }
                return TRUE;
            },
            nullptr, nullptr);
        windows::on_event("pin-1", [](const std::string&, const WindowEvent& e) {
            if (e.kind == WindowEventKind::Destroyed) {
                std::printf("result pin-destroyed 1 \n");
                std::fflush(stdout);
            }
        });
        // Standard input is read on a thread and acted on in the main loop.
        std::thread([] {
            static std::binary_semaphore released{0};
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line == "hold")
                    MainThread::post([] {
                        std::printf("result held 1 \n");
                        std::fflush(stdout);
                        released.acquire();
                    });
                if (line == "release")
                    released.release();
                if (line == "navigate" || line == "menu" || line == "retitle")
                    emit_to("bar", line, nullptr);
                if (line == "tooltip")
                    MainThread::post([] {
                        std::printf("result tooltip 1 %s\n", shown_tooltip().c_str());
                        std::fflush(stdout);
                    });
                if (line == "flood")
                    MainThread::post([] {
                        // The page can't send a command while all its slots are held, so it
                        // says with its title that the ones past the limit were refused.
                        if (auto* entry = detail::find(std::string("bubble2")))
                            g_signal_connect(
                                entry->view, "notify::title",
                                G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                                    if (g_strcmp0(webkit_web_view_get_title(view), "flood-refused") == 0) {
                                        std::printf("result flood-refused 1 \n");
                                        std::fflush(stdout);
                                    }
                                }),
                                nullptr);
                        emit_to("bubble2", "flood", nullptr);
                    });
                if (line == "unpark")
                    MainThread::post([] {
                        g_unparked = true;
                        for (auto& reply : std::exchange(g_parked, {}))
                            reply.null();
                        std::printf("result parked-most 1 %zu\n", g_most_parked);
                        std::fflush(stdout);
                    });
                if (line == "stray")
                    MainThread::post(send_from_a_stray_view);
                if (line == "close")
                    MainThread::post([] { windows::close("pin-1"); });
                if (line == "quit")
                    break;
            }
            Application::exit(0);
        }).detach();
        return {};
    });
    auto app = builder.build(std::move(*context), argc, argv);
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 4;
    }
    g_app = *app;
    (*app)->run();
}
