#include "review/recording_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/utf8.hpp"
#include "review/text.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;

namespace {

// The path's components without "." and the empty one a trailing separator leaves, so
// "/a//b/" and "/a/b" compare equal. ".." is kept as it stands: resolving it lexically could
// walk out of a folder through a symbolic link.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

// The longest file name, in bytes, that Linux file systems allow (NAME_MAX).
constexpr std::size_t kMaxFileNameBytes = 255;

constexpr std::string_view kKeyScheme = "file://";

// The bytes a path key carries as they are; the rest are percent-encoded.
bool kept_in_key(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/").find(c) != std::string_view::npos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// The longest file name the folder takes, in bytes.
std::size_t name_limit(const fs::path& folder) {
    const long max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// `stem` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string cut_stem(std::string stem, std::size_t bytes) {
    if (stem.size() <= bytes)
        return stem;
    while (bytes > 0 && (static_cast<unsigned char>(stem[bytes]) & 0xC0) == 0x80)
        --bytes;
    stem.resize(bytes);
    return stem;
}

} // namespace

bool is_mp4(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 'p' &&
           ext[3] == '4';
}

bool has_forbidden_name_char(std::string_view name) {
    return name.find_first_of("\\/:*?\"<>|") != std::string_view::npos;
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<fs::path> check_recording_path(std::string_view key, const fs::path& recordings,
                                      const fs::path& clips) {
    const fs::path folders[] = {recordings, clips};
    return check_listed_path(key, folders, is_mp4, kRecordingGone);
}

Result<fs::path> check_listed_path(std::string_view key, std::span<const fs::path> folders,
                                   bool (*accepts)(const fs::path&), std::string_view gone) {
    const auto named = path_from_key(key);
    // A NUL would cut the path short when it reaches the system, naming another file.
    if (!named || named->native().find('\0') != std::string::npos)
        return fail(std::string(gone));
    const fs::path& path = *named;
    const fs::path folder = path.parent_path();
    const bool listed = std::any_of(folders.begin(), folders.end(),
                                    [&](const fs::path& f) { return same_folder(folder, f); });
    struct stat info {};
    if (folder.empty() || !listed || !accepts(path) || ::lstat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return fail(std::string(gone));
    return path;
}

Result<std::string> clean_recording_name(std::string_view name) {
    std::string_view cleaned = trim(name);
    if (cleaned.ends_with(".mp4")) {
        cleaned.remove_suffix(4);
        cleaned = trim_end(cleaned);
    }
    if (cleaned.empty() || cleaned.ends_with('.') || has_forbidden_name_char(cleaned) ||
        has_control_char(cleaned))
        return fail(std::string(kNameRefused));
    if (has_format_char(cleaned))
        return fail(std::string(kNameInvisible));
    if (cleaned.size() + 4 > kMaxFileNameBytes)
        return fail(std::string(kNameTooLong));
    return std::string(cleaned);
}

Result<fs::path> rename_recording_file(const fs::path& path, std::string_view name,
                                       const fs::path& recordings) {
    const fs::path target = recordings / fmt::format("{}.mp4", VEXLO_TRY(clean_recording_name(name)));

    // Only the very same file may already answer to the new name (a case-only rename on a
    // file system that ignores case, or the name it already has).
    struct stat old_info {
    }, new_info{};
    Replace replace = Replace::No;
    if (::lstat(target.c_str(), &new_info) == 0) {
        if (::lstat(path.c_str(), &old_info) != 0 || old_info.st_dev != new_info.st_dev ||
            old_info.st_ino != new_info.st_ino)
            return fail(std::string(kNameTaken));
        replace = Replace::Yes;
    }
    if (auto ec = rename_file(path, target, replace)) {
        return fail(std::string(ec == std::errc::file_exists         ? kNameTaken
                                : ec == std::errc::filename_too_long ? kNameTooLong
                                                                     : kRenameFailed));
    }
    for (auto ext : kCompanionExtensions) {
        const fs::path from = fs::path(path).replace_extension(ext);
        if (path_exists(from))
            (void)rename_file(from, fs::path(target).replace_extension(ext), Replace::Yes);
    }
    return target;
}

std::expected<fs::path, std::error_code> derived_copy_path(const fs::path& source, std::string_view label) {
    const std::string stem = source.stem().string();
    const fs::path folder = source.parent_path();
    const std::size_t limit = name_limit(folder);
    for (unsigned i = 1;; ++i) {
        const std::string tail = i == 1 ? fmt::format(" ({})", label) : fmt::format(" ({} {})", label, i);
        // The copy is written as "<name>.part", the longest of the names it goes by.
        const std::size_t room = limit > tail.size() + 5 ? limit - tail.size() - 5 : 0;
        const fs::path candidate = folder / (cut_stem(stem, room) + tail + ".mp4");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return std::unexpected(last_error());
    }
}

std::string path_key(const fs::path& path) {
    const std::string& bytes = path.native();
    if (is_utf8(bytes) && !bytes.starts_with("file:"))
        return bytes;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string key(kKeyScheme);
    for (const char c : bytes) {
        if (kept_in_key(c))
            key += c;
        else
            key += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 15]};
    }
    return key;
}

std::optional<fs::path> path_from_key(std::string_view key) {
    if (!key.starts_with("file:"))
        return fs::path(key);
    if (!key.starts_with(kKeyScheme))
        return std::nullopt;
    key.remove_prefix(kKeyScheme.size());
    std::string bytes;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] != '%') {
            bytes += key[i];
            continue;
        }
        const int high = i + 2 < key.size() ? hex_digit(key[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(key[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return fs::path(std::move(bytes));
}

std::string stem_text(const fs::path& path) {
    return utf8_lossy(path.stem().native());
}

} // namespace vexlo::review
