/*
 * Checks and unpacks a gzip-compressed tar package held in memory. walk() takes one entry after
 * another from next_entry(), which judges its path, type and size, and with a target folder hands
 * it to write_entry(). Layout remembers the symbolic links met so far, so later paths are judged
 * by where those links lead; it knows the package's own links and none already lying in the
 * target. Unpacking makes a full checking pass before the one that writes, so a package refused
 * there leaves nothing on disk.
 */
#include "platform/update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/log.hpp"

namespace vexlo::platform::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutside = "The update package holds a file outside its folder.";
constexpr std::string_view kLinkOutside = "The update package holds a link that leads outside its folder.";

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

using Parts = std::vector<std::string>;

// The archive library's text goes to the log; the user reads what it means.
std::unexpected<std::string> unreadable(archive* a) {
    const char* why = archive_error_string(a);
    log_line("update", "the package can't be read: {}", why ? why : "no reason given");
    return fail("The update package isn't a readable .tar.gz file.");
}

// The reader works straight from `package`, whose bytes must stay in place until the archive is
// freed. No format but tar is turned on, so a zip file, say, is unreadable.
Result<ArchivePtr> open_package(std::string_view package) {
    ArchivePtr a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
        return unreadable(a.get());
    return a;
}

// "./bin//vexlo" gives "bin" and "vexlo". A leading slash vanishes as well, so callers test the
// text itself for one; ".." is kept for resolve() to judge.
Parts parts_of(std::string_view path) {
    Parts parts;
    while (!path.empty()) {
        const auto end = path.find('/');
        std::string_view part = path.substr(0, end);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    }
    return parts;
}

std::string joined(const Parts& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

// The package's folder as it would be after unpacking, as far as links go: resolving a path
// follows the links unpacked before it, the way the file system will.
class Layout {
  public:
    // `path` followed to its end inside the folder; none when it leaves the folder.
    std::optional<Parts> resolve(const Parts& path, int depth = 0) const {
        // Ends link loops: a link "a" to "a" would otherwise resolve to itself forever.
        if (depth > 32)
            return std::nullopt;
        Parts at;
        for (const auto& part : path) {
            if (part == "..") {
                // `at` holds the place reached after following links, so ".." goes up from there,
                // and going up from the top means leaving the folder.
                if (at.empty())
                    return std::nullopt;
                at.pop_back();
                continue;
            }
            at.push_back(part);
            if (auto link = m_links.find(joined(at)); link != m_links.end()) {
                if (link->second.starts_with('/'))
                    return std::nullopt;
                // A target is relative to the folder holding the link, so the link's own name goes
                // first. With "lib" linked to "usr/lib64", "lib/x.so" reaches [lib], turns into
                // [usr, lib64] and ends as "usr/lib64/x.so".
                at.pop_back();
                Parts through = at;
                for (auto& p : parts_of(link->second))
                    through.push_back(p);
                auto resolved = resolve(through, depth + 1);
                if (!resolved)
                    return std::nullopt;
                at = *resolved;
            }
        }
        return at;
    }
    // `path` must have its parent folders resolved already, because resolve() looks links up by
    // the resolved path.
    void add_link(const Parts& path, std::string target) { m_links[joined(path)] = std::move(target); }

  private:
    std::map<std::string, std::string> m_links; // by the link's own path in the folder
};

struct Entry {
    Parts path; // where it goes, inside the folder
    mode_t type = 0;
    mode_t perm = 0;
    std::string link; // a symbolic link's target, or the path of a hard link's other name
    bool hard = false;
};

// Reads the next entry's header and checks it against what was unpacked before it. None at the end.
Result<std::optional<Entry>> next_entry(archive* a, Layout& layout, std::uint64_t& total) {
    archive_entry* header = nullptr;
    // Anything but a clean read counts as failure, the library's warnings included.
    const int got = archive_read_next_header(a, &header);
    if (got == ARCHIVE_EOF)
        return std::nullopt;
    if (got != ARCHIVE_OK)
        return unreadable(a);
    const char* name = archive_entry_pathname(header);
    const std::string_view path = name ? name : "";
    Entry entry{
        .path = parts_of(path), .type = archive_entry_filetype(header), .perm = archive_entry_perm(header)};
    // Tested on the raw text, since parts_of() has already dropped the slash.
    if (path.starts_with('/'))
        return fail(std::string(kOutside));
    // The path's folders must lead to a place inside, through links unpacked earlier too.
    Parts parent = entry.path;
    if (!parent.empty())
        parent.pop_back();
    auto where = layout.resolve(parent);
    // The last name isn't resolved with its parent, so a path ending in ".." has to be caught
    // separately.
    if (!where || (!entry.path.empty() && entry.path.back() == ".."))
        return fail(std::string(kOutside));
    // Returned with an empty path, which walk() takes as nothing to write.
    if (entry.path.empty())
        return entry; // the folder itself
    where->push_back(entry.path.back());
    // From here on the path is the resolved one, so write_entry() gets folders with the package's
    // links already followed.
    entry.path = *where;
    // Adds the size the header declares, a negative one as 0. `total` runs across the entries of
    // one pass.
    total += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(header), 0));
    if (total > kMaxUnpackedBytes)
        return fail("The update package unpacks to more than 4 GB.");
    if (const char* hard = archive_entry_hardlink(header)) {
        // A hard link names its target from the top of the package, unlike a symbolic link, so the
        // parent folder plays no part.
        auto target = layout.resolve(parts_of(hard));
        if (std::string_view(hard).starts_with('/') || !target)
            return fail(std::string(kLinkOutside));
        entry.hard = true;
        entry.link = joined(*target);
        return entry;
    }
    if (entry.type == AE_IFLNK) {
        const char* target = archive_entry_symlink(header);
        entry.link = target ? target : "";
        // The target is judged from the link's folder. In "bin", "../lib/vexlo" resolves to
        // "lib/vexlo" and is accepted, while "../../etc" goes above the top and is refused. The
        // target need not exist.
        Parts through = parent;
        for (auto& p : parts_of(entry.link))
            through.push_back(p);
        if (entry.link.empty() || entry.link.starts_with('/') || !layout.resolve(through))
            return fail(std::string(kLinkOutside));
        layout.add_link(entry.path, entry.link);
        return entry;
    }
    // Devices, FIFOs and sockets end here.
    if (entry.type != AE_IFREG && entry.type != AE_IFDIR)
        return fail("The update package holds a special file.");
    return entry;
}

// O_EXCL makes a second entry for the same file fail instead of overwriting the first. After a
// failure the partly written file is left in place.
Result<void> write_file(archive* a, const fs::path& file, mode_t perm) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("Couldn't write {}: {}.", file.string(), std::strerror(errno)));
    Result<void> done;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int got = archive_read_data_block(a, &block, &size, &offset);
        if (got == ARCHIVE_EOF)
            break;
        if (got != ARCHIVE_OK) {
            done = unreadable(a);
            break;
        }
        // Each block goes to its own offset, as a sparse file's blocks can leave gaps between
        // them. A short write counts as a failure.
        if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size)) {
            done = fail(fmt::format("Couldn't write {}: {}.", file.string(), std::strerror(errno)));
            break;
        }
    }
    // The mask drops the set-user-id, set-group-id and sticky bits: 04755 becomes 0755.
    if (done && ::fchmod(fd, perm & 0777) != 0)
        done = fail(fmt::format("Couldn't write {}: {}.", file.string(), std::strerror(errno)));
    ::close(fd);
    return done;
}

Result<void> write_entry(archive* a, const Entry& entry, const fs::path& dir) {
    const fs::path to = dir / joined(entry.path);
    std::error_code ec;
    // Archives may leave out entries for parent folders, so they are made here. An error isn't
    // checked at once: the step that follows fails without the folder and reports it.
    fs::create_directories(to.parent_path(), ec);
    if (entry.hard)
        fs::create_hard_link(dir / entry.link, to, ec);
    else if (entry.type == AE_IFLNK)
        fs::create_symlink(entry.link, to, ec);
    else if (entry.type == AE_IFDIR) {
        fs::create_directories(to, ec);
        // The owner keeps full access, or later entries couldn't be written into the folder: 0555
        // becomes 0755.
        if (!ec)
            fs::permissions(to, static_cast<fs::perms>((entry.perm & 0777) | 0700), ec);
    } else
        return write_file(a, to, entry.perm);
    if (ec)
        return fail(fmt::format("Couldn't write {}: {}.", to.string(), ec.message()));
    return {};
}

// One pass over the package; with `dir` it writes what it read.
Result<void> walk(std::string_view package, const fs::path* dir) {
    auto a = open_package(package);
    if (!a)
        return fail(a.error());
    Layout layout;
    std::uint64_t total = 0;
    for (;;) {
        auto entry = next_entry(a->get(), layout, total);
        if (!entry)
            return fail(entry.error());
        if (!*entry)
            return {};
        // When the data isn't read here, the library skips it on the way to the next header.
        if (dir && !(*entry)->path.empty())
            VEXLO_TRY(write_entry(a->get(), **entry, *dir));
    }
}

} // namespace

Result<void> check_package(std::string_view package) {
    return walk(package, nullptr);
}

Result<void> unpack_package(std::string_view package, const fs::path& dir) {
    // The second pass starts with a fresh Layout and total, so it repeats the same checks while
    // writing.
    VEXLO_TRY(check_package(package));
    return walk(package, &dir);
}

} // namespace vexlo::platform::update
