#include "platform/update/updater.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/digest/sha256.hpp"
#include "platform/update/https.hpp"
#include "platform/update/manifest.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/prefix.hpp"
#include "platform/update/unpack.hpp"

namespace vexlo::platform::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsHttps =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The list an install keeps of the files it put under its prefix, one a line:
// "<SHA-256> <size> <path below the prefix>". Only a prefix with the list is one an update may
// write into, and only a listed file that is still as it was listed is replaced.
constexpr std::string_view kInstallList = "share/vexlo/installed-files";

struct Listed {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const Listed&) const = default;
};
using InstallList = std::map<std::string, Listed>; // by the path below the prefix

// An install unpacks the package into a folder of this name and six random characters.
constexpr std::string_view kUnpackStem = ".vexlo-update-";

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

// The prefix the program was installed under: the folder above its bin folder.
std::optional<fs::path> install_root(const fs::path& program) {
    if (program.parent_path().filename() != "bin")
        return std::nullopt;
    return program.parent_path().parent_path();
}

std::string program_entry(const fs::path& program) {
    return "bin/" + program.filename().string();
}

// Whether `entry`, a path from the install list or the package, names a place inside `root`: a
// relative path without "." or ".." parts whose folders, as far as they exist, are folders and
// not links. The list may have been edited by someone else (a shared prefix, an uninstall run
// by root), so a line that leads elsewhere is never read, written through or carried on; what
// is written is walked to again from the prefix's folder, so a link put there later leads
// nowhere either.
bool inside(const Folder& root, const std::string& entry) {
    const fs::path path(entry);
    if (entry.empty() || path.is_absolute() || entry.find('\0') != std::string::npos)
        return false;
    for (const auto& part : path)
        if (part.empty() || part == "." || part == "..")
            return false;
    return root.reach(path.parent_path(), Make::No).has_value();
}

// What the last install put under `root`; none when no install made it. A line naming a place
// outside the prefix is left out, and said in the log.
std::optional<InstallList> read_install_list(const Folder& root) {
    const fs::path list(kInstallList);
    auto folder = root.reach(list.parent_path(), Make::No);
    auto file = folder && folder->whole ? folder->folder.open_file(list.filename()) : std::nullopt;
    if (!file || file->bytes() > (4u << 20))
        return std::nullopt;
    std::string text(file->bytes(), '\0');
    if (!file->read_at(0, text.data(), text.size()))
        return std::nullopt;
    InstallList listed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(' '), second = line.find(' ', first + 1);
        if (first != 64 || second == std::string::npos || second + 1 >= line.size())
            return std::nullopt;
        std::uint64_t size = 0;
        const char* end = line.data() + second;
        if (std::from_chars(line.data() + first + 1, end, size).ptr != end)
            return std::nullopt;
        std::string entry = line.substr(second + 1);
        if (!inside(root, entry)) {
            log_line("update", "refused the listed file {}: it isn't a place inside {}", entry,
                     root.path().string());
            continue;
        }
        listed[std::move(entry)] = {size, line.substr(0, first)};
    }
    return listed;
}

Result<void> write_install_list(const Folder& root, const InstallList& listed) {
    std::string text;
    for (const auto& [path, file] : listed)
        text += fmt::format("{} {} {}\n", file.sha256, file.size, path);
    const fs::path list(kInstallList);
    auto folder = root.reach(list.parent_path(), Make::Yes);
    if (!folder)
        return fail(folder.error());
    return folder->folder.write_file(list.filename(), text);
}

// The regular file `name` in `folder`: its size and SHA-256; none when it is missing,
// something else, or unreadable.
std::optional<Listed> fingerprint(const Folder& folder, const std::string& name) {
    const auto file = folder.open_file(name);
    const auto sha256 = file ? digest::file_sha256(*file) : std::nullopt;
    if (!sha256)
        return std::nullopt;
    return Listed{file->bytes(), *sha256};
}

// The same for `entry` below `root`; none also when its folder isn't there.
std::optional<Listed> fingerprint_below(const Folder& root, const fs::path& entry) {
    auto folder = root.reach(entry.parent_path(), Make::No);
    if (!folder || !folder->whole)
        return std::nullopt;
    return fingerprint(folder->folder, entry.filename());
}

// Whether this user may write into `folder`; see Folder::writable.
bool writable(const fs::path& folder) {
    auto open = Folder::open(folder);
    return open && open->writable();
}

// The folders an install whose process ended half way left in the prefix. Only while no
// install holds the prefix's lock.
void remove_unfinished(const Folder& root) {
    for (const auto& name : root.names()) {
        const auto st = root.status(name);
        if (name.starts_with(kUnpackStem) && st && S_ISDIR(st->st_mode)) {
            log_line("update", "removed {}, left by an install that didn't finish",
                     (root.path() / name).string());
            root.remove_tree(name);
        }
    }
}

// A failure told to the user in `sentence`, with the detail (a library's or the server's
// text) kept in the log.
std::unexpected<std::string> said(std::string_view sentence, const std::string& detail) {
    log_line("update", "{}", detail);
    return fail(std::string(sentence));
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
        return said("The update server isn't answering as it should. Try again later.",
                    fmt::format("Could not fetch a valid release JSON from the remote: {} {}", got->status,
                                got->reason));
    if (got->status == 204)
        return std::nullopt;
    auto manifest = read_manifest(got->body);
    if (!manifest)
        return said("The update server's answer isn't one Vexlo can read. Try again later.",
                    manifest.error());
    if (!is_newer(manifest->version, m_config.version))
        return std::nullopt;
    auto entry = pick_package(*manifest, platform_keys(m_config.arch, m_config.kind));
    if (!entry)
        return said("The update server has no update for this system.", entry.error());
    return ReleaseInfo{manifest->version, entry->url, entry->signature};
}

Result<void> Updater::verify(const ReleaseInfo& release, std::string_view package) const {
    constexpr std::string_view kUnsigned =
        "The update isn't signed as Vexlo's updates are, so it wasn't used.";
    auto comment = update::verify(m_config.pubkey, release.signature, package);
    if (!comment)
        return said(kUnsigned, comment.error());
    if (auto version = check_signed_version(*comment, release.version); !version)
        return said(kUnsigned, version.error());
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
        return said("Couldn't download the update. Try again later.",
                    fmt::format("Download request failed with status: {} {}", got->status, got->reason));
    VEXLO_TRY(verify(release, got->body));
    return std::move(got->body);
}

Result<Installed> Updater::install(const ReleaseInfo& release, std::string_view package) const {
    const fs::path& program = m_config.program;
    VEXLO_TRY(verify(release, package));
    const auto refuse = [&] {
        return fail(fmt::format("Vexlo can't replace {}: update it the way you installed it.",
                                program.parent_path().string()));
    };
    // Everything below is done from the prefix's open folder, each folder below it opened without
    // following a link, so someone else who may write there can't steer a write outside it.
    const auto root_path = install_root(program);
    auto root = root_path ? Folder::open(*root_path) : fail(std::string());
    const auto listed = root ? read_install_list(*root) : std::nullopt;
    if (!listed || !can_replace(program) || !listed->contains(program_entry(program)))
        return refuse();
    // One install at a time, whichever program (another user's, on a shared prefix) runs it.
    if (!root->try_lock())
        return fail(fmt::format("Another update of {} is being installed; try again once it is done.",
                                root->path().string()));
    // An install that kept the user's own program would answer that a version is installed
    // while the old program runs on: that one is refused whole, before anything is unpacked.
    if (fingerprint_below(*root, program_entry(program)) != listed->at(program_entry(program)))
        return fail(fmt::format("{} isn't the program Vexlo installed, so nothing was replaced; install your "
                                "own build again with scripts/install to take updates.",
                                program.string()));

    // The package is unpacked whole into a fresh folder under the prefix first, so nothing is
    // replaced until all of it is there, and then moved file by file. A folder left by an
    // install whose process was ended half way goes first.
    remove_unfinished(*root);
    auto made = root->make_private(kUnpackStem);
    if (!made)
        return fail(made.error());
    auto& [fresh, fresh_name] = *made;
    struct Drop {
        const Folder& in;
        const std::string& name;
        ~Drop() { in.remove_tree(name); }
    } drop{*root, fresh_name};
    // Nobody else may enter the fresh folder, so its files may be named by path.
    VEXLO_TRY(unpack_package(package, fresh.through()));
    const auto new_bin = fresh.reach("bin", Make::No);
    const auto new_program =
        new_bin && new_bin->whole ? new_bin->folder.status(program.filename()) : std::nullopt;
    if (!new_program || !S_ISREG(new_program->st_mode) || !(new_program->st_mode & S_IXUSR))
        return fail(fmt::format("The update package has no program named {}.", program_entry(program)));

    // Each file of the package replaces a listed file only while that is as the install left it;
    // a file the user changed, or one of their own at that place, is kept. A place whose folder
    // is a link, or isn't a folder, is outside the prefix, and the whole install is refused.
    InstallList next = *listed;
    Installed done;
    std::vector<std::pair<std::string, Listed>> puts;
    for (const auto& entry : entries_under(fresh.through()).value_or(std::set<std::string>{})) {
        const fs::path path(entry);
        const auto file = fingerprint_below(fresh, path);
        if (!file)
            continue; // a folder, made as its files are put (a link in a package isn't installed)
        auto place = inside(*root, entry) ? root->reach(path.parent_path(), Make::No) : fail(std::string());
        if (!place)
            return refuse();
        const bool there = place->whole && place->folder.status(path.filename());
        const auto was = listed->find(entry);
        if (there && (was == listed->end() || fingerprint(place->folder, path.filename()) != was->second)) {
            done.kept.push_back(*root_path / entry);
            if (was != listed->end())
                next[entry] = *file; // still the user's next time
            continue;
        }
        if (!place->folder.writable())
            return refuse();
        puts.emplace_back(entry, *file);
    }
    // The list follows each file put, so one that fails half way still lists what is new.
    for (const auto& [entry, file] : puts) {
        const fs::path path(entry);
        auto from = fresh.reach(path.parent_path(), Make::No);
        auto to = root->reach(path.parent_path(), Make::Yes);
        auto put = !from ? fail(from.error())
                   : !to ? fail(fmt::format("Couldn't put the new {} in place: {}",
                                            (*root_path / entry).string(), to.error()))
                         : put_file(from->folder, path.filename(), to->folder);
        if (!put) {
            (void)write_install_list(*root, next);
            return fail(put.error());
        }
        next[entry] = file;
    }
    VEXLO_TRY(write_install_list(*root, next));
    return done;
}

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

fs::path running_program() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

bool can_replace(const fs::path& program) {
    const auto root_path = install_root(program);
    if (!root_path || !writable(program.parent_path()))
        return false;
    auto root = Folder::open(*root_path);
    const auto listed = root ? read_install_list(*root) : std::nullopt;
    return listed && listed->contains(program_entry(program));
}

void remove_unfinished_installs(const fs::path& program) {
    const auto root_path = install_root(program);
    auto root = root_path && can_replace(program) ? Folder::open(*root_path) : fail(std::string());
    if (root && root->try_lock())
        remove_unfinished(*root);
}

} // namespace vexlo::platform::update
