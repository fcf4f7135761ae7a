#pragma once
// The video encoder of an MP4 file being written: libx264 or libx265, or with a VAAPI render
// node the graphics card's encoder, opened with a constant bitrate and, for an encoder that
// refuses one, on its own rate control; its stream added to the file.
#include "base/result.hpp"
#include "platform/media/av_handles.hpp"
#include "platform/media/mp4_writer.hpp"

namespace vexlo::platform::media {

struct VideoEncoder {
    CodecContextPtr codec;
    AVStream* stream = nullptr; // owned by the file
    BufferRefPtr hw_frames;     // the graphics card's picture pool; none for software encoders
    int picture_format = 0;     // the AVPixelFormat pictures are handed over in
};

// Opens the encoder `s` asks for and adds its stream to `out`, whose header isn't written yet.
[[nodiscard]] Result<VideoEncoder> open_video_encoder(AVFormatContext* out, const Mp4Settings& s);

} // namespace vexlo::platform::media
