#include "platform/desktop/local_files.hpp"

#include <memory>
#include <optional>

#include <glib.h>
#include <sys/stat.h>

namespace vexlo::platform::desktop {

namespace {

// Works on the text alone, without resolving links: "/a/b/../c.webm" becomes "/a/c.webm". Both
// methods must use it, or their keys wouldn't match.
std::string normal_path(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal().native();
}

// The regular file at `path` itself, not one a link points to.
std::optional<std::pair<dev_t, ino_t>> regular_file(const std::string& path) {
    struct stat info {};
    // lstat describes a link itself, so a link fails the regular-file test.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// The file:// address of an absolute path.
Result<std::string> address(const std::string& path) {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
    if (!uri)
        return fail("That file can't be shown here.");
    return std::string(uri.get());
}

} // namespace

Result<std::string> LocalFiles::allow(const std::filesystem::path& path) {
    const std::string key = normal_path(path);
    auto file = regular_file(key);
    std::lock_guard lock(m_mutex);
    if (!file) {
        // A failed allow also withdraws an earlier permission for the same path.
        m_allowed.erase(key);
        return fail("That file can't be shown here.");
    }
    m_allowed[key] = {.device = file->first, .inode = file->second};
    return address(key);
}

Result<std::string> LocalFiles::url_for(const std::filesystem::path& path) const {
    const std::string key = normal_path(path);
    auto file = regular_file(key);
    std::lock_guard lock(m_mutex);
    auto at = m_allowed.find(key);
    // A different file renamed over the path has another inode, so it is refused until allowed
    // again.
    if (!file || at == m_allowed.end() || at->second.device != file->first ||
        at->second.inode != file->second)
        return fail("That file can't be shown here.");
    return address(key);
}

} // namespace vexlo::platform::desktop
