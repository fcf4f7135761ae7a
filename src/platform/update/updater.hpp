#pragma once
// The self-updater: asks the update endpoint for the release manifest, downloads a newer
// release's package into memory and checks its minisign signature, and installs it over the
// prefix the program was installed under (`cmake --install`, which lists what it put there).
//
//     auto updater = Updater::build(config, std::nullopt);   // or with VEXLO_UPDATE_URL's value
//     auto release = updater->check();                       // none: no newer release
//     auto package = updater->download(**release);           // bytes whose signature verified
//     if (can_replace(config.program))
//         updater->install(**release, *package);             // then start_after_exit, exit(0)
//
// The package is a .tar.gz of the files below the prefix that a release changes, the program
// at bin/vexlo among them. Every failure is one line for the user. All of it blocks: call it
// off the main thread and never with a lock held.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::update {

struct Config {
    std::string endpoint; // the release manifest's HTTPS address
    std::string pubkey;   // Base64 of a minisign public-key file
    std::string version;  // the running version
    std::string arch = "x86_64";
    std::optional<std::string> kind; // the package kind recorded when the program was packaged
    std::string ca_file;             // empty: the system's certificate authorities
    std::size_t max_manifest_bytes = 1 << 20;
    std::size_t max_package_bytes = 512u << 20;
    std::chrono::milliseconds connect_limit{15'000};
    std::chrono::milliseconds manifest_limit{30'000};
    std::chrono::milliseconds package_limit{600'000};
    std::filesystem::path program;         // the program an install replaces, with its folder
    std::vector<std::string> restart_args; // the arguments the new program starts with
};

// What an install left as it was: files of the package whose place held a file the user
// changed since it was installed, or one of their own.
struct Installed {
    std::vector<std::filesystem::path> kept;
};

// A release the endpoint announced: its version and the chosen package entry.
struct ReleaseInfo {
    std::string version;
    std::string url;
    std::string signature;
};

class Updater {
  public:
    // With `endpoint`, that address replaces the configured one. Fails when the address isn't HTTPS.
    [[nodiscard]] static Result<Updater> build(Config config, const std::optional<std::string>& endpoint);

    // None when the endpoint has no release newer than the running version.
    [[nodiscard]] Result<std::optional<ReleaseInfo>> check() const;
    // The whole package, once its signature, its signed version and its entries check out.
    [[nodiscard]] Result<std::string> download(const ReleaseInfo& release) const;
    // Checks the package again, unpacks it into a fresh private folder under the prefix, then
    // moves each file into place where the prefix has none or the listed one unchanged, and
    // lists the new files. Removes nothing but what an unfinished install left. Refuses a prefix
    // can_replace refuses, and works from the prefix's open folder, so a link put there meanwhile
    // can't lead a write outside it. One install at a time a prefix, across processes. On success
    // the caller starts the new program and ends the process.
    [[nodiscard]] Result<Installed> install(const ReleaseInfo& release, std::string_view package) const;

  private:
    explicit Updater(Config config) : m_config(std::move(config)) {}
    [[nodiscard]] Result<void> verify(const ReleaseInfo& release, std::string_view package) const;
    Config m_config;
};

// The running program's file.
std::filesystem::path running_program();
// Whether an update may replace `program`: it sits in the bin folder of a prefix whose install
// list names it, and this user may write that folder. Anything else, a system package, a
// build folder or a prefix of another user, is updated the way it was installed; an update
// writes nothing there.
bool can_replace(const std::filesystem::path& program);
// Removes what an install whose process was ended half way left in the prefix `program` was
// installed under, unless an install runs there now. Nothing when can_replace refuses.
void remove_unfinished_installs(const std::filesystem::path& program);
// Starts `program` with `args` once this process has ended, so the new program finds the
// single-instance lock free. The child only waits and execs: after fork, in a process with
// threads, nothing else is safe.
void start_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

} // namespace vexlo::platform::update
