#include "platform/media/media_file.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

namespace {

constexpr const char* kNoPicture = "The recording has no picture to show.";

// The first picture the file shows, decoding from the start of the file. A file cut elsewhere
// without re-encoding begins with pictures its edit list hides (marked for discarding, from the
// key frame before its cut on): those are decoded, as what follows needs them, but never taken.
FramePtr first_decoded(AVFormatContext* input, int stream, AVCodecContext* decoder) {
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        return nullptr;
    std::set<std::int64_t> hidden; // the times of the pictures the file hides
    bool flushing = false;
    while (true) {
        if (!flushing) {
            if (av_read_frame(input, packet.get()) < 0) {
                flushing = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                const bool ours = packet->stream_index == stream;
                if (ours && (packet->flags & AV_PKT_FLAG_DISCARD) && packet->pts != AV_NOPTS_VALUE)
                    hidden.insert(packet->pts);
                if (ours)
                    avcodec_send_packet(decoder, packet.get());
                av_packet_unref(packet.get());
                if (!ours)
                    continue;
            }
        }
        int rc = avcodec_receive_frame(decoder, frame.get());
        for (; rc == 0; rc = avcodec_receive_frame(decoder, frame.get())) {
            if (!hidden.contains(frame->best_effort_timestamp))
                return frame;
            av_frame_unref(frame.get());
        }
        if (flushing)
            return nullptr;
    }
}

} // namespace

Result<MediaFile> MediaFile::open(const std::filesystem::path& path) {
    auto input = open_input(path);
    if (!input)
        return fail(input.error());
    return MediaFile(std::move(*input));
}

std::optional<std::int64_t> MediaFile::duration_us() const {
    if (m_input->duration == AV_NOPTS_VALUE || m_input->duration < 0)
        return std::nullopt;
    return m_input->duration; // AV_TIME_BASE is one million
}

Result<RgbaPicture> MediaFile::first_picture(std::uint32_t max_width, std::uint32_t max_height) {
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return fail(kNoPicture);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return fail(av_error_text(AVERROR(ENOMEM)));
    if (int rc = avcodec_parameters_to_context(decoder.get(), m_input->streams[stream]->codecpar); rc < 0)
        return fail(av_error_text(rc));
    decoder->thread_count = 1; // one picture: threads would only add start-up time
    // Only the picture's packets are read past the demuxer.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        m_input->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0)
        return fail(av_error_text(rc));
    FramePtr frame = first_decoded(m_input.get(), stream, decoder.get());
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return fail(kNoPicture);

    // Fit by the tighter side, rounding to the nearest pixel.
    const double scale = std::min({1.0, static_cast<double>(max_width) / frame->width,
                                   static_cast<double>(max_height) / frame->height});
    const int width = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
    SwsPtr convert(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  width, height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!convert)
        return fail(kNoPicture);
    RgbaPicture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
    std::uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    if (sws_scale(convert.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
        return fail(kNoPicture);
    return picture;
}

} // namespace vexlo::platform::media
