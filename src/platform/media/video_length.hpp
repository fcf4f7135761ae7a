#pragma once
// How much picture a file really holds, read from its packets rather than from its header: a
// recording cut short (a full disk, a crash) declares no length, or one that its fragments
// don't reach.
//
//     auto end = video_end_100ns(path);   // none: no picture could be read
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vexlo::platform::media {

// The end of the last whole picture of the file's main video stream (its time plus its
// duration), in 100-ns units from the start; none when the file can't be opened or holds no
// picture. Reads the whole file; any thread.
std::optional<std::int64_t> video_end_100ns(const std::filesystem::path& path);

} // namespace vexlo::platform::media
