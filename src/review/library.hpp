#pragma once
// The recordings library: the newest recordings of a folder with their length, thumbnail, size,
// date and whether a transcript exists, as the bar's Recent menu shows them. RecentItem also
// carries the list of saved snips.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace vexlo::review {

struct Thumb {
    std::uint32_t w = 0, h = 0;
    std::string rgba_base64; // w × h × 4 RGBA bytes, rows from the top
};

struct RecentItem {
    std::string path;          // path_key: what a page sends back to name the file
    std::string name;          // the file name without its extension, made valid UTF-8 to show
    double megabytes = 0;      // bytes / 1,000,000
    std::int64_t modified = 0; // last write, Unix milliseconds; 0 before 1970
    std::optional<double> seconds;
    std::optional<Thumb> thumb;
    bool transcript = false; // a ".srt" beside it
};

// Standard Base64 with "=" padding and no line breaks.
using vexlo::base64_encode;

// A JSON array of objects with the keys in the order path, name, megabytes, modified, seconds,
// thumb ([w, h, Base64] or null), transcript. A number that isn't finite is written as null.
nlohmann::ordered_json serialize_recent_items(std::span<const RecentItem> items);

// One listed file: only the folder listing's facts.
struct ListedFile {
    std::filesystem::path path;
    std::int64_t modified_ns = 0; // last write, nanoseconds since 1970 (negative before)
    std::uint64_t bytes = 0;
};

// The regular .mp4 files (any letter case) directly in `folder`, newest first (equal times
// keep the listing's order), at most `count`. Links, folders, FIFOs and other kinds of entry
// are left out; an unreadable folder gives none.
std::vector<ListedFile> newest_recordings(const std::filesystem::path& folder, std::size_t count);

// newest_recordings(folder, 8) with each file's length, thumbnail and transcript read. A file's
// length and thumbnail are read once while its path, size and modification time stay the same.
// Any thread.
std::vector<RecentItem> list_recent(const std::filesystem::path& folder);

} // namespace vexlo::review
