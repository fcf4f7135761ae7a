#pragma once
// A clip joined from the clips ring's segment files without re-encoding the picture, with the
// ring's sound encoded alongside.
//
//     std::vector<ClipPiece> pieces = ...;              // the segments over the window, oldest first
//     auto seconds = join_clip(part_file, pieces, c, {pcm, first_frame});
//     if (!seconds) ...                                 // one sentence; the file may be half written
//
// A copy can only begin at a key frame, so the clip begins at the last key frame at or before
// the window's start (up to a key-frame interval early) and ends at the request time `c`. The
// sound is placed by its absolute 48 kHz frame numbers, so it lines up with the pictures.
// All times are 100-ns units of the session's media time. Any thread; reads and writes files.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::media {

// One segment file that overlaps the clip. Sample times inside the file start at 0.
struct ClipPiece {
    std::filesystem::path path;
    std::int64_t start = 0;  // the segment's media time
    std::int64_t offset = 0; // where the window starts inside the segment (0 for later pieces)
    std::int64_t length = 0; // how much of the segment belongs to the clip
};

// 16-bit stereo PCM at 48 kHz whose first frame is absolute frame `first_frame` of the session.
struct ClipSound {
    std::span<const std::uint8_t> pcm;
    std::int64_t first_frame = 0;
};

// Writes the clip to `target` and answers its length in seconds. Errors: "There was no picture
// to save." when no key frame lies in the pieces, else "Couldn't save the clip: " and FFmpeg's
// text.
[[nodiscard]] Result<double> join_clip(const std::filesystem::path& target,
                                       const std::vector<ClipPiece>& pieces, std::int64_t c, ClipSound sound);

inline constexpr const char* no_picture_error = "There was no picture to save.";

} // namespace vexlo::platform::media
