#include "base/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexlo {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

namespace {

std::optional<fs::path> home() {
    if (auto h = env("HOME"))
        return fs::path(*h);
    return std::nullopt;
}

// A folder, not a link, that belongs to this user and that no one else may enter.
bool is_private_dir(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

enum class Found { Missing, Private, Refused };

// A data folder as found at `dir`: missing (to be made 0700), this user's own folder (its mode
// made 0700 when others could enter or write it), or refused with the reason in `why`. A link
// or another user's folder would let someone else read the snips kept there or plant links
// where the program writes.
Found check_data_dir(const fs::path& dir, std::string& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Found::Missing;
        why = fmt::format("Vexlo doesn't keep its data in {}: {}.", dir.string(), std::strerror(errno));
        return Found::Refused;
    }
    const char* reason = nullptr;
    if (S_ISLNK(st.st_mode))
        reason = "it is a link";
    else if (!S_ISDIR(st.st_mode))
        reason = "it isn't a folder";
    else if (st.st_uid != ::geteuid())
        reason = "it belongs to another user";
    else if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        reason = "others can use it and its permissions can't be changed";
    if (!reason)
        return Found::Private;
    why = fmt::format("Vexlo doesn't keep its data in {}: {}.", dir.string(), reason);
    return Found::Refused;
}

std::mutex g_refused_mutex; // guards g_refused
std::vector<std::string> g_refused;

void note_refused(std::string why) {
    std::scoped_lock lock(g_refused_mutex);
    if (std::find(g_refused.begin(), g_refused.end(), why) == g_refused.end())
        g_refused.push_back(std::move(why));
}

} // namespace

Result<void> make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("Couldn't create the folder {}: {}", dir.string(), std::strerror(errno)));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(fmt::format("Couldn't create the folder {}.", dir.string()));
    return {};
}

std::optional<fs::path> data_dir() {
    std::optional<fs::path> candidates[] = {env("LOCALAPPDATA"), env("XDG_DATA_HOME"), home()};
    if (candidates[2])
        *candidates[2] /= fs::path(".local") / "share";
    for (const auto& base : candidates) {
        if (!base)
            continue;
        const fs::path dir = *base / "Vexlo";
        std::string why;
        if (check_data_dir(dir, why) != Found::Refused)
            return dir;
        note_refused(std::move(why));
    }
    return std::nullopt;
}

std::vector<std::string> refused_data_dirs() {
    std::scoped_lock lock(g_refused_mutex);
    return g_refused;
}

Result<fs::path> ensure_data_dir() {
    auto dir = data_dir();
    if (!dir) {
        auto refused = refused_data_dirs();
        return fail(refused.empty() ? "There is no folder for Vexlo's data: HOME is not set."
                                    : refused.back());
    }
    VEXLO_TRY(make_private_dir(*dir));
    // Checked again once it exists: another user may have put something at the name first.
    std::string why;
    if (check_data_dir(*dir, why) != Found::Private) {
        note_refused(why);
        return fail(why);
    }
    return *dir;
}

std::optional<fs::path> config_home() {
    if (auto base = env("XDG_CONFIG_HOME"))
        return fs::path(*base);
    if (auto h = home())
        return *h / ".config";
    return std::nullopt;
}

Result<fs::path> runtime_dir() {
    // A runtime folder that others can write to or that isn't ours would let them plant links
    // where the program writes, or read its socket.
    if (auto base = env("XDG_RUNTIME_DIR"); base && is_private_dir(*base))
        return fs::path(*base);
    auto data = ensure_data_dir();
    if (!data)
        return fail(data.error());
    auto dir = *data / "run";
    VEXLO_TRY(make_private_dir(dir));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(dir.c_str(), 0700);
    if (!is_private_dir(dir))
        return fail(fmt::format("The folder {} isn't private to this user.", dir.string()));
    return dir;
}

} // namespace vexlo
