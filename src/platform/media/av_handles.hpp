#pragma once
// Owning handles for FFmpeg objects, and FFmpeg's error text. The FFmpeg types are only declared
// here, so a header that keeps handles as members (mp4_writer.hpp) doesn't bring FFmpeg's
// headers to the code above the platform layer. Files that call FFmpeg include
// platform/media/ffmpeg.hpp.
#include <memory>
#include <string>

struct AVAudioFifo;
struct AVBufferRef;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace vexlo::platform::media {

struct OutputContextDeleter {
    void operator()(AVFormatContext* c) const;
};
struct InputContextDeleter {
    void operator()(AVFormatContext* c) const;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const;
};
struct FrameDeleter {
    void operator()(AVFrame* f) const;
};
struct PacketDeleter {
    void operator()(AVPacket* p) const;
};
struct SwsDeleter {
    void operator()(SwsContext* s) const;
};
struct SwrDeleter {
    void operator()(SwrContext* s) const;
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const;
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* b) const;
};

using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

// FFmpeg's own text for an AVERROR code.
std::string av_error_text(int code);

} // namespace vexlo::platform::media
