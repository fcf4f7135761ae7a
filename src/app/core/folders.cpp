/*
 * Decides where recordings, clips, snips and the settings live, and gives new files names that
 * aren't taken. Each output folder is picked in the same order: the environment's override, the
 * folder in the settings if it exists, then a default under the user's own videos or pictures
 * folder. The two reserve functions share first_free_name and differ in how they claim a
 * candidate. Loading the settings always yields usable ones, falling back to the defaults.
 */
#include "app/core/folders.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
    if (auto home = env("HOME"))
        return *home;
    // HOME may be unset, so the user database is asked next; the temporary folder is the last
    // resort, so callers always get a path.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::temp_directory_path();
}

// Reads XDG_<NAME>_DIR from the environment, else from user-dirs.dirs ("$HOME/Videos" form).
std::optional<fs::path> xdg_user_dir(const std::string& name) {
    if (auto value = env(("XDG_" + name + "_DIR").c_str()))
        return fs::path(*value);
    auto config = config_home();
    if (!config)
        return std::nullopt;
    // The user may keep it as a link to their own copy; a FIFO in its place reads as empty.
    auto text = read_regular_file(*config / "user-dirs.dirs", 1u << 20, Links::Follow);
    // A failed read and a missing text both become an empty stream, so the loop finds nothing and
    // the caller's default applies.
    std::istringstream in(text && *text ? **text : std::string());
    std::string line, prefix = "XDG_" + name + "_DIR=";
    while (std::getline(in, line)) {
        // The first line with this prefix decides: it returns a folder or nothing, and later lines
        // aren't read.
        if (!line.starts_with(prefix))
            continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is replaced, by cutting its five characters: with the home
        // /home/user, $HOME/Videos becomes /home/user/Videos. A value that is still not absolute
        // is refused below.
        if (value.starts_with("$HOME"))
            value = home_dir().string() + value.substr(5);
        if (value.empty() || value.front() != '/' || fs::path(value) == home_dir())
            return std::nullopt; // a folder set to the home itself means "not set up"
        return fs::path(value);
    }
    return std::nullopt;
}

// Errors count as "not a folder", so an output folder that is gone for now, such as one on an
// unplugged drive, gives way to the default while the setting stays as it is.
bool is_dir(const std::optional<std::string>& path) {
    std::error_code ec;
    return path && !path->empty() && fs::is_directory(*path, ec);
}

} // namespace

fs::path user_videos_dir() {
    return xdg_user_dir("VIDEOS").value_or(home_dir() / "Videos");
}

fs::path user_pictures_dir() {
    return xdg_user_dir("PICTURES").value_or(home_dir() / "Pictures");
}

fs::path default_videos_dir() {
    return user_videos_dir() / "Vexlo";
}

fs::path recordings_dir(const Settings& settings) {
    if (auto out = env("VEXLO_OUTPUT_DIR"))
        return *out;
    if (is_dir(settings.outputDir))
        return *settings.outputDir;
    return default_videos_dir();
}

fs::path clips_dir(const Settings& settings) {
    // One override serves all three kinds: with /tmp/out, recordings go to /tmp/out itself, clips
    // to /tmp/out/Clips and snips to /tmp/out/Snips.
    if (auto out = env("VEXLO_OUTPUT_DIR"))
        return fs::path(*out) / "Clips";
    if (is_dir(settings.clipOutputDir))
        return *settings.clipOutputDir;
    // The default doesn't follow settings.outputDir: moving the recordings leaves the clips under
    // the videos folder.
    return default_videos_dir() / "Clips";
}

fs::path snips_dir(const Settings& settings) {
    if (auto out = env("VEXLO_OUTPUT_DIR"))
        return fs::path(*out) / "Snips";
    if (is_dir(settings.snipOutputDir))
        return *settings.snipOutputDir;
    return user_pictures_dir() / "Vexlo";
}

std::string date_stamp(std::string_view prefix) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    // tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 2 give 2025-03.
    return fmt::format("{} {:04}-{:02}-{:02} {:02}-{:02}-{:02}", prefix, t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

namespace {

// The first of "<stamp>.<extension>", "<stamp> (2).<extension>", ... that `take` takes: it
// answers false for a taken name, an error for a folder that can't be written.
Result<fs::path> first_free_name(const fs::path& folder, std::string_view prefix, std::string_view extension,
                                 const std::function<Result<bool>(const fs::path&)>& take) {
    std::error_code ec;
    // The error is dropped here because `take` meets the same trouble and reports it.
    fs::create_directories(folder, ec);
    // Taken once, so all the numbered candidates share one time: a second file within the same
    // second gets " (2)".
    const std::string stamp = date_stamp(prefix);
    for (unsigned n = 1;; ++n) {
        fs::path candidate = folder / (n == 1 ? fmt::format("{}.{}", stamp, extension)
                                              : fmt::format("{} ({}).{}", stamp, n, extension));
        auto taken = take(candidate);
        // Must end the loop: in a folder that can't be written, no number would ever be free.
        if (!taken)
            return fail(taken.error());
        if (*taken)
            return candidate;
    }
}

} // namespace

Result<fs::path> reserve_file_name(const fs::path& folder, std::string_view prefix,
                                   std::string_view extension) {
    return first_free_name(folder, prefix, extension, [&](const fs::path& candidate) -> Result<bool> {
        // O_EXCL makes the check and the creation one step, so two callers can't both get a name.
        // The empty file stays behind as the claim, for the caller to fill or remove.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Only a taken name moves on.
        if (errno != EEXIST)
            return fail(fmt::format("Couldn't make a file in {}: {}", folder.string(), std::strerror(errno)));
        return false;
    });
}

Result<fs::path> reserve_part_name(const fs::path& folder, std::string_view prefix,
                                   std::string_view extension,
                                   const std::function<bool(const std::string&)>& taken) {
    return first_free_name(folder, prefix, extension, [&](const fs::path& candidate) -> Result<bool> {
        // `taken` may be empty; otherwise it is asked first, with the name without its extension,
        // so a refused name is never reserved.
        if (taken && taken(candidate.stem().string()))
            return false;
        return reserve_part(candidate);
    });
}

// Normally the returned name is already claimed by an empty file; only the fallback name has none.
fs::path unique_file_name(const fs::path& folder, std::string_view prefix, std::string_view extension) {
    // When the folder can't be written at all, the writer of the file reports that.
    return reserve_file_name(folder, prefix, extension)
        .value_or(folder / fmt::format("{}.{}", date_stamp(prefix), extension));
}

std::optional<fs::path> settings_path() {
    auto config = config_home();
    if (!config)
        return std::nullopt;
    return *config / std::string(kIdentifier) / "settings.json";
}

void save_settings(const Settings& settings) {
    auto path = settings_path();
    if (!path)
        return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    (void)write_file_atomic(*path, serialize_settings(settings));
}

Settings load_settings() {
    auto path = settings_path();
    if (!path)
        return settings_default();
    auto text = read_regular_file(*path, kMaxSettingsBytes);
    // A read that worked but gave no text isn't a bad file, so nothing is moved aside.
    if (text && !*text)
        return settings_default();
    // A read error is turned into the same failed result as a parse error, so both take the path
    // below.
    auto settings = text ? deserialize_settings(**text) : Result<Settings>(fail(text.error()));
    if (settings)
        return std::move(*settings);
    // The next save would replace the file, so it is moved aside first: one bad byte must not
    // wipe the user's settings for good. Only the newest bad file is kept.
    fs::path bad = *path;
    // Appended to the whole name, giving settings.json.bad; rename replaces an earlier one.
    bad += ".bad";
    std::error_code ec;
    fs::rename(*path, bad, ec);
    log_line("settings", "{} Using the defaults; the file is kept as {}.", settings.error(),
             ec ? "nothing (it couldn't be moved)" : bad.filename().string());
    return settings_default();
}

} // namespace vexlo::app
