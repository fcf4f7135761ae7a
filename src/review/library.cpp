#include "review/library.hpp"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/media/media_file.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"
#include "snip/picture.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;
namespace media = platform::media;

namespace {

// The recording's first picture shrunk to fit 144 × 144, fully opaque; none when there is no
// picture to decode.
std::optional<snip::Picture> thumbnail(media::MediaFile& file) {
    auto decoded = file.first_picture();
    if (!decoded)
        return std::nullopt;
    snip::Picture picture{std::move(decoded->rgba), decoded->width, decoded->height};
    picture = snip::scale_picture(picture, 144, 144);
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4)
        picture.rgba[i] = 255;
    return picture;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        const std::uint32_t v = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], left == 2 ? kAlphabet[v >> 6 & 63] : '=', '='};
    }
    return out;
}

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
    std::vector<ListedFile> files;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        const fs::path name(entry->d_name);
        struct stat info {};
        // Without following links and without opening anything, so a FIFO can't block the listing.
        if (!is_mp4(name) || ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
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
        // A file that can't be read is still listed, without its length and picture.
        if (auto media = media::MediaFile::open(file.path)) {
            if (auto length_us = media->duration_us())
                item.seconds = static_cast<double>(*length_us) / 1'000'000;
            if (auto picture = thumbnail(*media))
                item.thumb = Thumb{picture->w, picture->h, base64_encode(picture->rgba)};
        }
        item.name = stem_text(file.path);
        item.path = path_key(file.path);
        item.modified = std::max<std::int64_t>(file.modified_ns / 1'000'000, 0);
        item.megabytes = static_cast<double>(file.bytes) / 1'000'000;
        item.transcript = path_exists(srt_path(file.path));
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace vexlo::review
