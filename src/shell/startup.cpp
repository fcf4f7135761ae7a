#include "shell/startup.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "app/control/commands.hpp"
#include "app/control/quit.hpp"
#include "app/control/setup.hpp"
#include "app/core/fixed_shortcuts.hpp"
#include "app/core/state.hpp"
#include "app/recording/mic_commands.hpp"
#include "base/files.hpp"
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

// Where the program was started (a terminal, a launcher's own log), while standard error is the
// log; -1 when there is no log and standard error is still that place.
int g_console = -1;

// "library-output", while standard error is the log. Ended last, by end_threads.
std::jthread g_sieve;

// How long the end of the program waits for a thread still at work (an OCR, a page command)
// before it leaves it to end with the process.
constexpr std::chrono::seconds kThreadsEndLimit{10};

// Ends the program's threads before it leaves, a failed start's too: the App's and those of the
// layers under it, then the sieve. One still working at the limit is left to end with the process.
void end_threads() {
    if (!app::end_app(kThreadsEndLimit)) {
        log_text("ending: a thread was still working after 10 s, and is left to end with the process");
        return;
    }
    g_sieve = {};
}

// Logs `message` and ends the program; where it was started gets `why`, the sentence alone.
[[noreturn]] void fatal(const std::string& message, std::string_view why, int code = 1) {
    log_text(message);
    if (g_console >= 0)
        (void)write_all(g_console, fmt::format("{}\n", escape_for_log(why)));
    end_threads();
    std::_Exit(code);
}

// The context is built on a thread with an 8 MiB stack, as the page table and policy may
// need more than a small default stack on some systems.
Result<desktop::AppContext> build_context_on_big_stack() {
    Result<desktop::AppContext> result = fail("not built");
    if (!run_with_stack("app-context", 8u * 1024 * 1024, [&result] { result = build_context(); }))
        fatal("unable to create thread with 8MiB stack", "Vexlo couldn't start a thread it needs.");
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

// The options the program reads, as `--help` lists them. The setup hook reads "--tray" itself.
enum class Ask { Start, Help, Version };
struct Option {
    std::string_view name;
    std::string_view alias;
    Ask ask;
    std::string_view help;
};
constexpr std::array<Option, 3> kOptions{{
    {"--tray", "", Ask::Start, "start without the control bar; {} shows it"},
    {"--help", "-h", Ask::Help, "print this and exit"},
    {"--version", "", Ask::Version, "print the version and exit"},
}};

std::string program_name(const char* argv0) {
    return argv0 ? std::filesystem::path(argv0).filename().string() : std::string(kShortName);
}

// What `--help` prints: the options the program reads.
std::string usage(const char* argv0) {
    std::string text = fmt::format("Usage: {} [--tray]\n{} {}: records the screen, takes snips and reviews "
                                   "recordings.\n\n",
                                   program_name(argv0), kProductName, kVersion);
    for (const auto& option : kOptions) {
        const std::string names = option.alias.empty() ? std::string(option.name)
                                                       : fmt::format("{}, {}", option.alias, option.name);
        text +=
            fmt::format("  {:<15} {}\n", names,
                        fmt::format(fmt::runtime(option.help), app::fixed_shortcut(app::Fixed::Show).label));
    }
    return text;
}

// Writes `text` to `stream` and says on standard error when it couldn't (a full disk, a closed
// pipe): a caller that reads the output must not take nothing for the answer.
bool print(std::FILE* stream, const std::string& text, const char* argv0) {
    errno = 0;
    if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0)
        return true;
    const int why = errno;
    std::fputs(fmt::format("{}: couldn't write the answer: {}.\n", program_name(argv0),
                           why ? std::strerror(why) : "the output is closed")
                   .c_str(),
               stderr);
    return false;
}

// Answers `--help` and `--version`, and refuses what the program doesn't know, before anything
// starts: no log, no window, no instance handed anything.
void answer_command_line(int argc, char** argv) {
    Ask ask = Ask::Start;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const auto known = std::ranges::find_if(
            kOptions, [&](const Option& o) { return arg == o.name || (!o.alias.empty() && arg == o.alias); });
        if (known == kOptions.end()) {
            print(stderr,
                  fmt::format("{}: unknown option \"{}\".\n{}", program_name(argv[0]), escape_for_log(arg),
                              usage(argv[0])),
                  argv[0]);
            std::exit(2);
        }
        if (ask == Ask::Start)
            ask = known->ask;
    }
    if (ask == Ask::Help)
        std::exit(print(stdout, usage(argv[0]), argv[0]) ? 0 : 1);
    if (ask == Ask::Version)
        std::exit(print(stdout, fmt::format("{} {}\n", kShortName, kVersion), argv[0]) ? 0 : 1);
}

} // namespace

void run(int argc, char** argv) {
    answer_command_line(argc, argv);
    // Standard error becomes the log below; a start that fails says why where it was started too.
    g_console = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const bool logged = open_log(data_dir()) != LogOpened::None;
    if (!logged && g_console >= 0)
        ::close(std::exchange(g_console, -1)); // standard error is still where it was started
    // The libraries' and web processes' chatter reaches the log only as warnings, once each.
    if (logged)
        g_sieve = sift_library_output();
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
        .before_exit(end_threads)
        .invoke_handler(app::invoke_handler);

    auto context = build_context_on_big_stack();
    if (!context) {
        const std::string why = "creating the generated application configuration failed: " + context.error();
        fatal(why, why, 101);
    }
    auto app = builder.build(std::move(*context), argc, argv);
    if (!app)
        fatal(fmt::format("couldn't start Vexlo: {}", app.error()), app.error());
    (*app)->run();
}

} // namespace vexlo::shell
