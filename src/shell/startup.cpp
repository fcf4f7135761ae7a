#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/control/commands.hpp"
#include "app/control/quit.hpp"
#include "app/control/setup.hpp"
#include "app/core/fixed_shortcuts.hpp"
#include "app/core/state.hpp"
#include "app/recording/mic_commands.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "platform/desktop/application.hpp"
#include "shell/config.hpp"
#include "shell/log_file.hpp"

namespace vexlo::shell {

namespace desktop = platform::desktop;

namespace {

[[noreturn]] void fatal(const std::string& message) {
    log_text(message);
    std::_Exit(1);
}

// The context is built on a thread with an 8 MiB stack, as the page table and policy may
// need more than a small default stack on some systems.
Result<desktop::AppContext> build_context_on_big_stack() {
    Result<desktop::AppContext> result = fail("not built");
    if (!run_with_stack("app-context", 8u * 1024 * 1024, [&result] { result = build_context(); }))
        fatal("unable to create thread with 8MiB stack");
    return result;
}

void on_second_instance(desktop::Application&, std::vector<std::string>, std::string) {
    log_text("opened again: showing the bar");
    app::show_bar(app::the_app());
}

// A logout, a shutdown or the display going away ends the program the way Quit does, so the take
// in progress is kept whole.
void on_end_request(desktop::Application&, std::string why) {
    log_line("ending", "{}", why);
    app::quit_app(app::the_app());
}

// What `--help` prints: the options the program reads.
std::string usage(const char* program) {
    return fmt::format("Usage: {} [--tray]\n"
                       "{} {}: records the screen, takes snips and reviews recordings.\n"
                       "\n"
                       "  --tray      start without the control bar; {} shows it\n"
                       "  -h, --help  print this and exit\n",
                       std::filesystem::path(program).filename().string(), kProductName, kVersion,
                       app::fixed_shortcut(app::Fixed::Show).label);
}

} // namespace

void run(int argc, char** argv) {
    // Asked for help, the program says how to start it and ends: no log, no second instance.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(usage(argv[0]).c_str(), stdout);
            std::exit(0);
        }
    // The libraries' and web processes' chatter reaches the log only as warnings, once each.
    std::jthread sieve = open_log(data_dir()) != LogOpened::None ? sift_library_output() : std::jthread();
    for (const auto& why : refused_data_dirs())
        log_line("data folder", "{}", why);
    // Asked now, beside the start rather than in its way; setup takes the answer.
    app::start_mic_presence_probe();

    desktop::AppBuilder builder;
    builder.single_instance(on_second_instance)
        .global_shortcuts()
        .updater(updater_config())
        .setup(app::setup)
        .on_end_request(on_end_request)
        .invoke_handler(app::invoke_handler);

    auto context = build_context_on_big_stack();
    if (!context) {
        log_text(fmt::format("creating the generated application configuration failed: {}", context.error()));
        std::_Exit(101);
    }
    auto app = builder.build(std::move(*context), argc, argv);
    if (!app)
        fatal(fmt::format("couldn't start Vexlo: {}", app.error()));
    (*app)->run();
}

} // namespace vexlo::shell
