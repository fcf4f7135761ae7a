#pragma once
// The self-updater: asks the update endpoint for the release manifest, downloads a newer
// release's package into memory and checks its minisign signature, and installs it by
// unpacking it beside the program's folder and switching the two folders by renaming.
//
//     auto updater = Updater::build(config, std::nullopt);   // or with VEXLO_UPDATE_URL's value
//     auto release = updater->check();                       // none: no newer release
//     auto package = updater->download(**release);           // bytes whose signature verified
//     if (can_replace(config.program))
//         updater->install(**release, *package);             // then exit(0)
//
// Every failure is one line for the user. All of it blocks: call it off the main thread
// (install excepted) and never with a lock held.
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
    // Checks the package again, unpacks it into a fresh private folder beside the program's
    // folder with the list of what it holds, switches the two folders, removes what the old
    // list names and starts the new program with the restart arguments once this process has
    // ended. Refuses a folder can_replace refuses. On success the caller ends the process.
    // Main thread is fine.
    [[nodiscard]] Result<void> install(const ReleaseInfo& release, std::string_view package) const;

  private:
    explicit Updater(Config config) : m_config(std::move(config)) {}
    [[nodiscard]] Result<void> verify(const ReleaseInfo& release, std::string_view package) const;
    Config m_config;
};

// The running program's file.
std::filesystem::path running_program();
// Whether an update may replace the folder `program` is in: this user may write it, and an
// earlier install made it and put everything in it (the list it keeps says so). Anything else,
// a system package, a build folder or a folder of other programs, is updated the way it was
// installed; an update writes nothing there.
bool can_replace(const std::filesystem::path& program);

} // namespace vexlo::platform::update
