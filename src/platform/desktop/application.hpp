#pragma once
// The desktop application: plugins in order, one setup hook, one command handler, then the
// GTK main loop. The Application is the app handle every other part is given.
//
//     AppBuilder builder;
//     builder.single_instance(on_second_instance).setup(setup).invoke_handler(handle);
//     auto app = builder.build(std::move(context));   // a second launch hands over and exits 0 here
//     if (!app) fatal(...);
//     (*app)->run();                                    // never returns
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop/assets.hpp"
#include "platform/desktop/capability.hpp"
#include "platform/desktop/command.hpp"

namespace vexlo::platform::desktop {

struct UpdaterConfig {
    std::string endpoint; // HTTPS address of the release manifest
    std::string pubkey;   // Base64 of a minisign public-key file
    std::string install_mode;
    std::string ca_file; // empty: the system's certificate authorities; only test programs set it
};

// Everything the layer needs that is fixed when the program is built.
struct AppContext {
    std::string identifier; // names the settings folder and the single-instance objects
    std::string product_name;
    std::string version;
    const AssetTable* assets = nullptr;
    // Policy directives in order. "script-src" gets the asset table's script hashes added.
    std::vector<std::string> csp;
    Capability capability;
};

class Application;
class GlobalShortcuts;

using SecondInstanceHandler =
    std::function<void(Application& app, std::vector<std::string> args, std::string cwd)>;
using SetupHook = std::function<Result<void>(Application& app)>;
// Asked to end from outside: `why` says what asked ("SIGTERM received" for a logout or Ctrl+C,
// "the display went away" when the X server is gone). Main thread. After the display went away
// the main loop never runs again: the handler must end the process on a thread of its own.
using EndHandler = std::function<void(Application& app, std::string why)>;
// Ends the program's threads before it leaves, leaving one that doesn't end within its own time
// limit to end with the process. Main thread.
using ThreadsEnd = std::function<void()>;

class AppBuilder {
  public:
    AppBuilder& single_instance(SecondInstanceHandler handler);
    // The global-shortcut service; shortcuts are registered later by the program.
    AppBuilder& global_shortcuts();
    AppBuilder& updater(UpdaterConfig config);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(CommandHandler handler);
    // SIGTERM, SIGINT and SIGHUP call `handler` on the main loop instead of ending the process,
    // and so does the X server going away (from inside the broken call, on the main thread).
    AppBuilder& on_end_request(EndHandler handler);
    // Called by exit on the main thread before the process leaves.
    AppBuilder& before_exit(ThreadsEnd end_threads);

    // Initialises GTK and the plugins in the order they were added. With the single-instance
    // guard, a second launch hands its arguments to the running instance and exits 0 here.
    [[nodiscard]] Result<Application*> build(AppContext context, int argc, char** argv);

  private:
    enum class Plugin { SingleInstance, GlobalShortcuts, Updater };
    std::vector<Plugin> m_plugins;
    SecondInstanceHandler m_second_instance;
    UpdaterConfig m_updater;
    SetupHook m_setup;
    CommandHandler m_handler;
    EndHandler m_on_end;
    ThreadsEnd m_before_exit;
};

class Application {
  public:
    // Runs the main loop; calls the setup hook when it is ready. Never returns.
    [[noreturn]] void run();
    // Ends the program with `code`. On the main thread the program's threads end first (the
    // builder's before_exit); the process then leaves with std::quick_exit, which runs no static
    // destructor under a thread that didn't end in time. Any thread; another thread leaves at
    // once, and should rather call end.
    [[noreturn]] static void exit(int code);
    // Has the main thread end the program with `code` (exit) and returns. Any thread. Where no
    // main loop runs (the display went away, or no application was built), the program leaves at
    // once instead.
    static void end(int code);

    const AppContext& context() const { return m_context; }
    const UpdaterConfig& updater() const { return m_updater; }
    const std::vector<std::string>& args() const { return m_args; }

    // Lets pages show exactly the file at `path` and returns its address. Any thread.
    [[nodiscard]] Result<std::string> allow_file(const std::filesystem::path& path);

  private:
    friend class AppBuilder;
    Application() = default;
    void watch_end_signals();
    // GDK's connection broke: the end handler is called, and this thread stays out of GDK.
    [[noreturn]] static void end_without_display();
    AppContext m_context;
    UpdaterConfig m_updater;
    SetupHook m_setup;
    EndHandler m_on_end;
    ThreadsEnd m_before_exit;
    std::vector<std::string> m_args;
    std::unique_ptr<GlobalShortcuts> m_shortcuts; // the plugin's
};

} // namespace vexlo::platform::desktop
