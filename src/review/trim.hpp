#pragma once
// Trimming: a part of a recording copied into a new file beside it, without re-encoding. The
// copy begins at the video key frame at or before the chosen start (re-timed to 0), or at the
// first picture the source shows where its edit list hides that key frame; each stream ends
// before its first sample at or after the end. The source is never changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::review {

inline constexpr std::string_view kKeepHalfSecond = "Keep at least half a second.";
inline constexpr std::string_view kNotARecording = "That file isn't a recording, so it can't be trimmed.";
inline constexpr std::string_view kNoVideoThere = "There's no video in that part of the recording.";

// Why `file` can't be read as a recording, as one sentence; none when it can. Reads the start
// of the file; any thread.
std::optional<std::string> recording_problem(const std::filesystem::path& file);

// Seconds to 100-ns units: rounded to the nearest unit, so that a key frame's time sent back in
// seconds names that key frame again; saturated, not-a-number as 0.
std::int64_t to_units(double seconds);

// The times in seconds a trimmed copy of `source` can begin at (its video key frames, in order):
// a copy asked to start at t begins at the last of them at or before t, else at the first.
// Empty when the file can't be read. Any thread.
std::vector<double> trim_starts(const std::filesystem::path& source);

struct TrimJob {
    std::filesystem::path source;
    std::filesystem::path target;
    double start = 0; // seconds in the source
    double end = 0;
};

// Copies the job's range into `target` (written as its ".part" file, renamed into place at the
// end; the part is removed on failure). Answers the copy's actual start in seconds.
[[nodiscard]] Result<double> trim_recording(const TrimJob& job);

// The whole save of a checked recording: the range checked, a free "(trimmed)" name reserved,
// the copy made on a thread of its own, and the transcript cut to it. A failed copy leaves no
// file. Answers the copy's path. Blocks until the copy is done; any thread.
[[nodiscard]] Result<std::filesystem::path> save_trimmed_copy(const std::filesystem::path& source,
                                                              double start, double end);

} // namespace vexlo::review
