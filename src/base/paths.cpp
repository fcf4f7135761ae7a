#include "base/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (auto base = env("LOCALAPPDATA"))
        return fs::path(*base) / "Vexlo";
    if (auto base = env("XDG_DATA_HOME"))
        return fs::path(*base) / "Vexlo";
    if (auto h = home())
        return *h / ".local" / "share" / "Vexlo";
    return std::nullopt;
}

Result<fs::path> ensure_data_dir() {
    auto dir = data_dir();
    if (!dir)
        return fail("There is no folder for Vexlo's data: HOME is not set.");
    if (auto made = make_private_dir(*dir); !made)
        return fail(made.error());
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
    if (auto made = make_private_dir(dir); !made)
        return fail(made.error());
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(dir.c_str(), 0700);
    if (!is_private_dir(dir))
        return fail(fmt::format("The folder {} isn't private to this user.", dir.string()));
    return dir;
}

} // namespace vexlo
