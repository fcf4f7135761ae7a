#pragma once
// Reading recordings with libavformat and libavcodec: opening one, its length, and a thumbnail
// of its first picture. Any thread; each call opens the file afresh.
#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "platform/media/av_handles.hpp"
#include "snip/picture.hpp"

namespace vexlo::review {

// Opens the file and reads its stream details. The error is FFmpeg's text for the failure.
[[nodiscard]] Result<platform::media::InputContextPtr> open_media(const std::filesystem::path& path);

// The file's length in seconds; none when it can't be read or has no length.
std::optional<double> media_duration(const std::filesystem::path& path);

// The first picture of the first video stream, shrunk to fit 144 × 144, fully opaque; none
// when there is no picture to decode.
std::optional<snip::Picture> shell_thumbnail(const std::filesystem::path& path);

} // namespace vexlo::review
