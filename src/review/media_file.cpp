/*
 * Reads a media file's length or its first picture through FFmpeg. Both start from open_media,
 * whose error text they drop: the caller gets an empty optional whichever step failed.
 */
#include "review/media_file.hpp"

#include <fmt/format.h>

namespace vexlo::review {

namespace fs = std::filesystem;
using namespace platform::media;

Result<InputContextPtr> open_media(const fs::path& path) {
    AVFormatContext* raw = nullptr;
    if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
        return fail(av_error_text(rc));
    // Owned only from here, since a failed avformat_open_input has already freed the context.
    InputContextPtr input(raw);
    if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0)
        return fail(av_error_text(rc));
    return input;
}

std::optional<double> media_duration(const fs::path& path) {
    auto input = open_media(path);
    if (!input || (*input)->duration == AV_NOPTS_VALUE || (*input)->duration < 0)
        return std::nullopt;
    // The container's duration counts microseconds, so 2,500,000 gives 2.5.
    return static_cast<double>((*input)->duration) / AV_TIME_BASE;
}

namespace {

// The first picture the decoder gives for `stream`, reading from the start of the file.
FramePtr first_picture(AVFormatContext* input, int stream, AVCodecContext* decoder) {
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        return nullptr;
    bool flushing = false;
    // A decoder may take several packets before it gives a picture, so each packet of this stream
    // is followed by one try to receive.
    while (!flushing) {
        if (av_read_frame(input, packet.get()) < 0) {
            flushing = true;
            // A null packet drains the decoder, so a picture it still holds back in a very short
            // file comes out on the last try. A read error ends the loop the same way.
            avcodec_send_packet(decoder, nullptr);
        } else {
            const bool ours = packet->stream_index == stream;
            if (ours)
                avcodec_send_packet(decoder, packet.get());
            // The packet is reused, so its data is released before the next read, whichever stream
            // it belongs to.
            av_packet_unref(packet.get());
            if (!ours)
                continue;
        }
        if (avcodec_receive_frame(decoder, frame.get()) == 0)
            return frame;
    }
    return nullptr;
}

} // namespace

std::optional<snip::Picture> shell_thumbnail(const fs::path& path) {
    auto input = open_media(path);
    if (!input)
        return std::nullopt;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input->get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return std::nullopt;
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), (*input)->streams[stream]->codecpar) < 0)
        return std::nullopt;
    decoder->thread_count = 1; // one picture: threads would only add start-up time
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;
    FramePtr frame = first_picture(input->get(), stream, decoder.get());
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return std::nullopt;

    // Source and target sizes are equal: this step changes only the pixel format, and the
    // shrinking comes after it.
    SwsPtr convert(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                  nullptr));
    if (!convert)
        return std::nullopt;
    snip::Picture picture = snip::blank_picture(static_cast<std::uint32_t>(frame->width),
                                                static_cast<std::uint32_t>(frame->height));
    std::uint8_t* planes[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    // RGBA rows are packed without padding, so a 640-pixel row takes 2,560 bytes.
    int strides[4] = {frame->width * 4, 0, 0, 0};
    if (sws_scale(convert.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
        return std::nullopt;
    picture = snip::scale_picture(picture, 144, 144);
    // Alpha is the fourth byte of each pixel (3, 7, 11 and so on); 255 makes the whole picture
    // opaque.
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4)
        picture.rgba[i] = 255;
    return picture;
}

} // namespace vexlo::review
