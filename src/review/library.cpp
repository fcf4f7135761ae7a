#include "review/library.hpp"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

#include "platform/media/media_file.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;
namespace media = platform::media;

namespace {

// The recording's first picture shrunk to fit 144 × 144, fully opaque; none when there is no
// picture to decode.
std::optional<Thumb> thumbnail(media::MediaFile& file) {
    auto picture = file.first_picture(144, 144);
    if (!picture)
        return std::nullopt;
    for (std::size_t i = 3; i < picture->rgba.size(); i += 4)
        picture->rgba[i] = 255;
    return Thumb{picture->width, picture->height, base64_encode(picture->rgba)};
}

// What reading a recording found, kept while its size and modification time stay the same, so
// listing again reads only the files that changed.
struct ReadFile {
    std::uint64_t bytes = 0;
    std::int64_t modified_ns = 0;
    std::optional<double> seconds;
    std::optional<Thumb> thumb;
};

// Guards g_read; taken only to look up or store, never while a file is read.
std::mutex g_read_mutex;
std::unordered_map<std::string, ReadFile> g_read;

ReadFile read_file(const ListedFile& file) {
    {
        std::scoped_lock lock(g_read_mutex);
        if (auto it = g_read.find(file.path.native()); it != g_read.end() && it->second.bytes == file.bytes &&
                                                       it->second.modified_ns == file.modified_ns)
            return it->second;
    }
    ReadFile read{file.bytes, file.modified_ns, std::nullopt, std::nullopt};
    // A file that can't be read is still listed, without its length and picture.
    if (auto media = media::MediaFile::open(file.path)) {
        if (auto length_us = media->duration_us())
            read.seconds = static_cast<double>(*length_us) / 1'000'000;
        read.thumb = thumbnail(*media);
    }
    std::scoped_lock lock(g_read_mutex);
    // Only files listed lately are kept, so the map can't grow without end.
    if (g_read.size() > 64)
        g_read.clear();
    g_read[file.path.native()] = read;
    return read;
}

} // namespace

nlohmann::ordered_json serialize_recent_items(std::span<const RecentItem> items) {
    using nlohmann::ordered_json;
    const auto number = [](double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); };
    ordered_json list = ordered_json::array();
    for (const auto& item : items) {
        list.push_back({
            {"path", item.path},
            {"name", item.name},
            {"megabytes", number(item.megabytes)},
            {"modified", item.modified},
            {"seconds", item.seconds ? number(*item.seconds) : ordered_json(nullptr)},
            {"thumb", item.thumb
                          ? ordered_json::array({item.thumb->w, item.thumb->h, item.thumb->rgba_base64})
                          : ordered_json(nullptr)},
            {"transcript", item.transcript},
        });
    }
    return list;
}

std::vector<ListedFile> newest_recordings(const fs::path& folder, std::size_t count) {
    return newest_files(folder, count, is_mp4);
}

std::vector<ListedFile> newest_files(const fs::path& folder, std::size_t count,
                                     bool (*accepts)(const fs::path&)) {
    std::vector<ListedFile> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        const fs::path name(entry->d_name);
        struct stat info {};
        // Without following links and without opening anything, so a FIFO can't block the listing.
        // An empty file is a copy's name kept while the copy is made under its ".part" name.
        if (!accepts(name) || ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_size == 0)
            continue;
        // Clamped to about ±285 years so the nanosecond count can't overflow.
        const std::int64_t seconds =
            std::clamp<std::int64_t>(info.st_mtim.tv_sec, -9'000'000'000, 9'000'000'000);
        files.push_back({folder / name, seconds * 1'000'000'000 + info.st_mtim.tv_nsec,
                         static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(dir);
    std::stable_sort(files.begin(), files.end(),
                     [](const ListedFile& a, const ListedFile& b) { return a.modified_ns > b.modified_ns; });
    if (files.size() > count)
        files.resize(count);
    return files;
}

std::vector<RecentItem> list_recent(const fs::path& folder) {
    std::vector<RecentItem> items;
    for (const auto& file : newest_recordings(folder, 8)) {
        RecentItem item;
        ReadFile read = read_file(file);
        item.seconds = read.seconds;
        item.thumb = std::move(read.thumb);
        item.name = stem_text(file.path);
        item.path = path_key(file.path);
        item.modified = std::max<std::int64_t>(file.modified_ns / 1'000'000, 0);
        item.megabytes = static_cast<double>(file.bytes) / 1'000'000;
        item.transcript = has_transcript_file(file.path);
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace vexlo::review
