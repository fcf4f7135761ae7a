#pragma once
// FFmpeg's headers and the handle types, for the files of platform/media that call FFmpeg.
// Nothing outside platform/media includes this.
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "base/result.hpp"
#include "platform/media/av_handles.hpp"

namespace vexlo::platform::media {

// The program's media time: 100-ns units.
inline constexpr AVRational media_time_base{1, 10'000'000};

// FFmpeg's result `rc` as a sentence: `what`, then FFmpeg's text.
[[nodiscard]] Result<void> check(int rc, const char* what);

// Opens the file for reading and reads its stream details. The error is FFmpeg's text. Any thread.
[[nodiscard]] Result<InputContextPtr> open_input(const std::filesystem::path& path);

} // namespace vexlo::platform::media
