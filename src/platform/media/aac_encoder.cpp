#include "platform/media/aac_encoder.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/media/ffmpeg.hpp"
#include "platform/media/mp4_output.hpp"

namespace vexlo::platform::media {

namespace {

constexpr int sample_rate = 48'000;
constexpr std::int64_t bitrate = 192'000;

} // namespace

Result<AacEncoder> AacEncoder::add_to(AVFormatContext* out) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return fail("the AAC encoder isn't available");
    AacEncoder a;
    a.m_out = out;
    a.m_codec.reset(avcodec_alloc_context3(codec));
    if (!a.m_codec)
        return fail("out of memory for the sound encoder");
    AVCodecContext* c = a.m_codec.get();
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sample_rate;
    c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    c->bit_rate = bitrate;
    c->time_base = AVRational{1, sample_rate};
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    VEXLO_TRY(check(avcodec_open2(c, codec, nullptr), "couldn't open the sound encoder"));
    a.m_stream = avformat_new_stream(out, nullptr);
    if (!a.m_stream)
        return fail("out of memory for the sound encoder");
    a.m_stream->time_base = c->time_base;
    VEXLO_TRY(
        check(avcodec_parameters_from_context(a.m_stream->codecpar, c), "couldn't set up the sound stream"));
    a.m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, c->frame_size * 4));
    a.m_frame.reset(av_frame_alloc());
    a.m_packet.reset(av_packet_alloc());
    if (!a.m_fifo || !a.m_frame || !a.m_packet)
        return fail("out of memory for the sound encoder");
    a.m_frame->format = AV_SAMPLE_FMT_FLTP;
    a.m_frame->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    a.m_frame->sample_rate = sample_rate;
    a.m_frame->nb_samples = c->frame_size;
    a.m_priming_left = c->initial_padding;
    VEXLO_TRY(check(av_frame_get_buffer(a.m_frame.get(), 0), "out of memory for the sound encoder"));
    return a;
}

Result<void> AacEncoder::encode(AVFrame* frame, std::mutex& mux) {
    VEXLO_TRY(check(avcodec_send_frame(m_codec.get(), frame), "couldn't encode the sound"));
    return write_ready_packets(m_out, m_codec.get(), m_stream, m_packet.get(), mux, nullptr);
}

Result<void> AacEncoder::write(std::span<const std::uint8_t> pcm, std::mutex& mux) {
    std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(m_priming_left), pcm.size() / 4);
    m_priming_left -= static_cast<std::int64_t>(skip);
    pcm = pcm.subspan(skip * 4);
    const std::size_t frames = pcm.size() / 4;
    if (frames == 0)
        return {};
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        auto sample = [&](std::size_t at) {
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[at] | (pcm[at + 1] << 8)));
        };
        left[i] = static_cast<float>(sample(i * 4)) / 32768.0f;
        right[i] = static_cast<float>(sample(i * 4 + 2)) / 32768.0f;
    }
    void* planes[2] = {left.data(), right.data()};
    if (av_audio_fifo_write(m_fifo.get(), planes, static_cast<int>(frames)) < static_cast<int>(frames))
        return fail("out of memory for the sound encoder");
    return drain(false, mux);
}

// Hands whole AAC frames from the FIFO to the encoder; with `flush` also the short rest.
Result<void> AacEncoder::drain(bool flush, std::mutex& mux) {
    const int frame_size = m_codec->frame_size;
    while (av_audio_fifo_size(m_fifo.get()) >= frame_size ||
           (flush && av_audio_fifo_size(m_fifo.get()) > 0)) {
        VEXLO_TRY(check(av_frame_make_writable(m_frame.get()), "out of memory for the sound encoder"));
        int n = std::min(frame_size, av_audio_fifo_size(m_fifo.get()));
        m_frame->nb_samples = n;
        av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(m_frame->data), n);
        m_frame->pts = m_samples;
        m_samples += n;
        VEXLO_TRY(encode(m_frame.get(), mux));
    }
    return {};
}

Result<void> AacEncoder::finish(std::mutex& mux) {
    VEXLO_TRY(drain(true, mux));
    return encode(nullptr, mux);
}

} // namespace vexlo::platform::media
