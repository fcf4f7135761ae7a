#pragma once
// A part of a recording copied into a new MP4 file without re-encoding.
//
//     auto begun = copy_range(source, part, start_100ns, end_100ns);
//     if (!begun) ...            // FFmpeg's text
//     else if (!*begun) ...      // no video picture in that part
//     else ...                   // the copy begins at **begun in the source
//
// Unless it answers a start, `part` may be left half written: the caller removes it.
//
// The first video stream and the first sound stream are copied. A copy without re-encoding
// can only begin at a key frame, so it begins at the video key frame at or before `start`,
// re-timed to 0; each stream ends before its first sample at or after `end`. Pictures the
// source's edit list hides (a file cut elsewhere without re-encoding) stay hidden: the copy
// then begins at the first picture shown, the ones before it kept for decoding under an edit
// list of its own. Any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::media {

// What a file holds by its contents, whatever its name says.
enum class FileKind {
    Mp4,        // an MP4 (or QuickTime) file, as every recording is
    Missing,    // nothing at that path
    Empty,      // no bytes at all
    Picture,    // a still picture (PNG, JPEG, ...)
    OtherMedia, // sound or video of another kind
    Unknown,    // nothing the reader knows
    Unreadable, // there, but it can't be opened
};

// Reads the start of `source` to tell its kind. Any thread.
FileKind file_kind(const std::filesystem::path& source);

// Whether `source` is an MP4 (or QuickTime) file by its contents, as every recording is; a
// picture or another kind of file given the name ".mp4" is not. Any thread.
bool is_mp4_file(const std::filesystem::path& source);

// Copies `start_100ns` to `end_100ns` (source times, 100-ns units) of `source` into `target`.
// Answers where the copy begins in the source, or none when the source has no video or no
// video picture lies in the range.
[[nodiscard]] Result<std::optional<std::int64_t>> copy_range(const std::filesystem::path& source,
                                                             const std::filesystem::path& target,
                                                             std::int64_t start_100ns,
                                                             std::int64_t end_100ns);

// Where a copy of `source` can begin: the times of its first video stream's key frames, in file
// order (100-ns units, the times copy_range compares with its start), those the source hides
// giving way to its first picture shown. Empty when the file can't
// be read or has no video. Taken from the file's index where it can be, else read from its key
// frames; any thread.
std::vector<std::int64_t> copy_starts(const std::filesystem::path& source);

} // namespace vexlo::platform::media
