#include <limits>

#include <fmt/format.h>

#include "base/files.hpp"
#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

void OutputContextDeleter::operator()(AVFormatContext* c) const {
    if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE))
        avio_closep(&c->pb);
    avformat_free_context(c);
}

void InputContextDeleter::operator()(AVFormatContext* c) const {
    avformat_close_input(&c);
}

void CodecContextDeleter::operator()(AVCodecContext* c) const {
    avcodec_free_context(&c);
}

void FrameDeleter::operator()(AVFrame* f) const {
    av_frame_free(&f);
}

void PacketDeleter::operator()(AVPacket* p) const {
    av_packet_free(&p);
}

void SwsDeleter::operator()(SwsContext* s) const {
    sws_freeContext(s);
}

void SwrDeleter::operator()(SwrContext* s) const {
    swr_free(&s);
}

void AudioFifoDeleter::operator()(AVAudioFifo* f) const {
    av_audio_fifo_free(f);
}

void BufferRefDeleter::operator()(AVBufferRef* b) const {
    av_buffer_unref(&b);
}

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Result<void> check(int rc, const char* what) {
    if (rc < 0)
        return fail(fmt::format("{}: {}", what, av_error_text(rc)));
    return {};
}

Result<InputContextPtr> open_input(const std::filesystem::path& path) {
    // Opened first the way every reader of the user's folders opens a file: a FIFO in its place
    // fails at once instead of hanging the thread, and a link at its name is not followed.
    // FFmpeg then opens that very file again through /proc, whatever happens to the name.
    auto file = open_regular_file(path, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
    if (!file)
        return fail(file.error());
    if (!*file)
        return fail(av_error_text(AVERROR(ENOENT)));
    const std::string same_file = fmt::format("/proc/self/fd/{}", (*file)->fd());
    AVFormatContext* raw = nullptr;
    if (int rc = avformat_open_input(&raw, same_file.c_str(), nullptr, nullptr); rc < 0)
        return fail(av_error_text(rc));
    InputContextPtr input(raw);
    if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0)
        return fail(av_error_text(rc));
    return input;
}

} // namespace vexlo::platform::media
