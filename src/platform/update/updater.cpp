#include "platform/update/updater.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/update/https.hpp"
#include "platform/update/manifest.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/unpack.hpp"

namespace vexlo::platform::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsHttps =
    "The configured updater endpoint must use a secure protocol like `https`.";

// An install writes the list of what it put in the program's folder into the folder itself.
// A folder without it, or with anything it doesn't list, holds files that aren't Vexlo's (a
// build folder, ~/.local/bin, /usr/local/bin), and an update never replaces it.
constexpr std::string_view kInstallList = ".vexlo-install";

// Every entry under `folder` (links not followed), as paths relative to it; none when the
// folder can't be read through.
std::optional<std::set<std::string>> entries_under(const fs::path& folder) {
    std::set<std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.insert(it->path().lexically_relative(folder).string());
    if (ec)
        return std::nullopt;
    return entries;
}

// What the last install put in `folder`; none when no install made it.
std::optional<std::set<std::string>> install_list(const fs::path& folder) {
    auto text = read_regular_file(folder / kInstallList, 1 << 20);
    if (!text || !*text)
        return std::nullopt;
    std::set<std::string> listed;
    std::string_view rest = **text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end > 0)
            listed.emplace(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return listed;
}

// The list of a freshly unpacked folder, written into it.
Result<void> write_install_list(const fs::path& folder) {
    auto entries = entries_under(folder);
    if (!entries)
        return fail(fmt::format("Couldn't read the unpacked update in {}.", folder.string()));
    std::string text;
    for (const auto& entry : *entries)
        if (entry != kInstallList)
            text += entry + "\n";
    return write_file_atomic(folder / kInstallList, text);
}

// Removes from `folder` only what `listed` names and is there, deepest first, then the list and
// the folder itself when nothing else is left in it. Something that appeared since is kept.
void remove_listed(const fs::path& folder, const std::set<std::string>& listed) {
    std::set<std::string> found = entries_under(folder).value_or(std::set<std::string>{});
    std::erase_if(found, [&](const std::string& entry) { return !listed.contains(entry); });
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const fs::path entry = folder / *it;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0)
            continue;
        (void)(S_ISDIR(st.st_mode) ? ::rmdir(entry.c_str()) : ::unlink(entry.c_str()));
    }
    ::unlink((folder / kInstallList).c_str());
    if (::rmdir(folder.c_str()) != 0)
        log_line("update", "the old version stays in {}: it holds files the update didn't put there",
                 folder.string());
}

// One GET with the limits of the configuration; `what` names the body in the sentence for one
// that is too big.
Result<Response> fetch(const Config& config, const std::string& url, std::string accept,
                       std::size_t max_bytes, std::string_view what, std::chrono::milliseconds limit) {
    return https_get({.url = url,
                      .accept = std::move(accept),
                      .max_bytes = max_bytes,
                      .too_big = fmt::format("The {} is larger than {} MB.", what, max_bytes >> 20),
                      .connect_limit = config.connect_limit,
                      .total_limit = limit,
                      .ca_file = config.ca_file});
}

// Starts `program` with `args` once this process has ended, so the new program finds the
// single-instance lock free. The child only waits and execs: after fork, in a process with
// threads, nothing else is safe.
void start_after_exit(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return;
    ::close_range(3, ~0u, 0);
    ::setsid();
    const timespec pause{0, 20'000'000};
    while (::getppid() == parent)
        ::nanosleep(&pause, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

} // namespace

Result<Updater> Updater::build(Config config, const std::optional<std::string>& endpoint) {
    if (endpoint)
        config.endpoint = *endpoint;
    auto scheme = url_scheme(config.endpoint);
    if (scheme && *scheme != "https")
        return fail(std::string(kNeedsHttps));
    return Updater(std::move(config));
}

Result<std::optional<ReleaseInfo>> Updater::check() const {
    const std::string url = fill_endpoint(m_config.endpoint, m_config.version, m_config.arch, m_config.kind);
    auto got = fetch(m_config, url, "application/json", m_config.max_manifest_bytes, "release manifest",
                     m_config.manifest_limit);
    if (!got)
        return fail(got.error());
    if (got->status < 200 || got->status > 299)
        return fail("Could not fetch a valid release JSON from the remote");
    if (got->status == 204)
        return std::nullopt;
    auto manifest = read_manifest(got->body);
    if (!manifest)
        return fail(manifest.error());
    if (!is_newer(manifest->version, m_config.version))
        return std::nullopt;
    auto entry = pick_package(*manifest, platform_keys(m_config.arch, m_config.kind));
    if (!entry)
        return fail(entry.error());
    return ReleaseInfo{manifest->version, entry->url, entry->signature};
}

Result<void> Updater::verify(const ReleaseInfo& release, std::string_view package) const {
    auto comment = update::verify(m_config.pubkey, release.signature, package);
    if (!comment)
        return fail(comment.error());
    if (auto signed_for = check_signed_version(*comment, release.version); !signed_for)
        return signed_for;
    return check_package(package);
}

Result<std::string> Updater::download(const ReleaseInfo& release) const {
    auto scheme = url_scheme(release.url);
    if (!scheme || *scheme != "https")
        return fail("The update's package address must use a secure protocol like `https`.");
    auto got = fetch(m_config, release.url, "application/octet-stream", m_config.max_package_bytes,
                     "update package", m_config.package_limit);
    if (!got)
        return fail(got.error());
    if (got->status < 200 || got->status > 299)
        return fail(fmt::format("Download request failed with status: {} {}", got->status, got->reason));
    if (auto checked = verify(release, got->body); !checked)
        return fail(checked.error());
    return std::move(got->body);
}

Result<void> Updater::install(const ReleaseInfo& release, std::string_view package) const {
    const fs::path& program = m_config.program;
    if (auto checked = verify(release, package); !checked)
        return checked;
    const fs::path folder = program.parent_path();
    const auto owned = install_list(folder);
    if (!owned || !can_replace(program))
        return fail(
            fmt::format("Vexlo can't replace {}: update it the way you installed it.", folder.string()));
    struct stat folder_stat {};
    if (::stat(folder.c_str(), &folder_stat) != 0)
        return fail(fmt::format("Couldn't read {}: {}.", folder.string(), std::strerror(errno)));

    // A fresh folder only this user can enter, beside the program's, so the switch is a rename
    // on one file system.
    std::string pattern =
        (folder.parent_path() / ("." + folder.filename().string() + "-update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail(
            fmt::format("Couldn't make a folder beside {}: {}.", folder.string(), std::strerror(errno)));
    const fs::path fresh = pattern;
    auto drop = [&fresh] {
        std::error_code ec;
        fs::remove_all(fresh, ec);
    };
    if (auto unpacked = unpack_package(package, fresh); !unpacked) {
        drop();
        return unpacked;
    }
    struct stat new_program {};
    const fs::path started = fresh / program.filename();
    if (::lstat(started.c_str(), &new_program) != 0 || !S_ISREG(new_program.st_mode) ||
        !(new_program.st_mode & S_IXUSR)) {
        drop();
        return fail(fmt::format("The update package has no program named {}.", program.filename().string()));
    }
    if (auto listed = write_install_list(fresh); !listed) {
        drop();
        return listed;
    }
    if (::chmod(fresh.c_str(), folder_stat.st_mode & 07777) != 0 ||
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        const std::string why = std::strerror(errno);
        drop();
        return fail(fmt::format("Couldn't put the new version in place of {}: {}.", folder.string(), why));
    }
    remove_listed(fresh, *owned); // it holds the old version now
    start_after_exit(folder / program.filename(), m_config.restart_args);
    return {};
}

fs::path running_program() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

namespace {

// The folder's own permission bits must let us write too: the superuser may write anywhere,
// but a folder marked read-only is still one the package manager looks after.
bool writable(const fs::path& folder) {
    struct stat st {};
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0 || ::stat(folder.c_str(), &st) != 0)
        return false;
    if (st.st_uid == ::geteuid())
        return st.st_mode & S_IWUSR;
    if (st.st_gid == ::getegid())
        return st.st_mode & S_IWGRP;
    return st.st_mode & (S_IWOTH | S_IWGRP); // the group may be one of our supplementary ones
}

} // namespace

bool can_replace(const fs::path& program) {
    const fs::path folder = program.parent_path();
    if (folder.empty() || !writable(folder) || !writable(folder.parent_path()))
        return false;
    const auto listed = install_list(folder);
    if (!listed || !listed->contains(program.filename().string()))
        return false;
    auto found = entries_under(folder);
    if (!found)
        return false;
    found->erase(std::string(kInstallList));
    return std::includes(listed->begin(), listed->end(), found->begin(), found->end());
}

} // namespace vexlo::platform::update
