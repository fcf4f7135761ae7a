/*
 * Decodes the first sound stream of a media file into interleaved float samples and hands them,
 * block by block, to a callback. Opening finds the stream and readies its decoder; decode then
 * pulls packets from the demuxer, sends them to that decoder and drains the finished frames
 * through a converter. The demuxer and decoder are kept in the shared state between calls, and
 * nothing here rewinds or resets them, so one decode consumes the sound of one opened file.
 */
#include "platform/media/sound_decoder.hpp"

#include <algorithm>
#include <vector>

#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

namespace {

constexpr const char* kNoSoundStream = "The recording has no sound.";

} // namespace

struct SoundDecoder::State {
    InputContextPtr input;
    int stream = -1;
    CodecContextPtr decoder;
};

// The constructor, moves and destructor are defined here, below State, because destroying a
// unique_ptr's object needs the complete type.
SoundDecoder::SoundDecoder(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SoundDecoder::SoundDecoder(SoundDecoder&&) noexcept = default;
SoundDecoder& SoundDecoder::operator=(SoundDecoder&&) noexcept = default;
SoundDecoder::~SoundDecoder() = default;

Result<SoundDecoder> SoundDecoder::open(const std::filesystem::path& path) {
    auto input = open_input(path);
    if (!input)
        return fail(input.error());
    auto state = std::make_unique<State>();
    state->input = std::move(*input);
    // Only the first sound stream is read: every other stream is skipped by the demuxer.
    AVFormatContext* in = state->input.get();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        // The first sound stream wins: with video, sound, sound, stream becomes 1 while 0 and 2
        // are discarded.
        if (state->stream < 0 && in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            state->stream = static_cast<int>(i);
        else
            in->streams[i]->discard = AVDISCARD_ALL;
    }
    if (state->stream < 0)
        return fail(kNoSoundStream);
    const AVCodecParameters* par = in->streams[state->stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return fail(av_error_text(AVERROR_DECODER_NOT_FOUND));
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder)
        return fail(av_error_text(AVERROR(ENOMEM)));
    if (int rc = avcodec_parameters_to_context(state->decoder.get(), par); rc < 0)
        return fail(av_error_text(rc));
    if (int rc = avcodec_open2(state->decoder.get(), codec, nullptr); rc < 0)
        return fail(av_error_text(rc));
    return SoundDecoder(std::move(state));
}

std::uint32_t SoundDecoder::rate_hz() const {
    // Clamped before the cast, as a negative rate would wrap round to a huge unsigned one.
    return static_cast<std::uint32_t>(std::max(m_state->decoder->sample_rate, 0));
}

Result<void> SoundDecoder::decode(const Take& take) {
    AVFormatContext* input = m_state->input.get();
    AVCodecContext* decoder = m_state->decoder.get();
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return fail(av_error_text(AVERROR(ENOMEM)));
    SwrPtr convert;
    AVSampleFormat convert_format = AV_SAMPLE_FMT_NONE;
    int convert_channels = 0;
    std::vector<float> interleaved;

    // Takes every frame the decoder has ready.
    auto drain = [&]() -> Result<void> {
        for (;;) {
            int rc = avcodec_receive_frame(decoder, frame.get());
            // Neither is a failure: the first asks for another packet, the second says a flushed
            // decoder is empty.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return {};
            if (rc == AVERROR_INVALIDDATA)
                continue; // one damaged frame of sound is skipped
            if (rc < 0)
                return fail(av_error_text(rc));
            const int channels = std::max(frame->ch_layout.nb_channels, 1);
            const auto format = static_cast<AVSampleFormat>(frame->format);
            // Built at the first frame, then again if the sample format or channel count changes
            // midway. Input and output share layout and rate, so only the sample format is
            // converted.
            if (!convert || format != convert_format || channels != convert_channels) {
                SwrContext* raw = nullptr;
                AVChannelLayout layout{};
                av_channel_layout_default(&layout, channels);
                rc = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &layout,
                                         format, frame->sample_rate, 0, nullptr);
                if (rc >= 0)
                    rc = swr_init(raw);
                if (rc < 0) {
                    // Until convert takes it over, raw has no owner and must be freed by hand.
                    swr_free(&raw);
                    return fail(av_error_text(rc));
                }
                convert.reset(raw);
                convert_format = format;
                convert_channels = channels;
            }
            // One float per channel and sample: 1024 stereo samples need 2048. The buffer is
            // reused for each frame, so the callback must copy whatever it wants to keep.
            interleaved.resize(static_cast<std::size_t>(frame->nb_samples) * channels);
            auto* out = reinterpret_cast<std::uint8_t*>(interleaved.data());
            const int got =
                swr_convert(convert.get(), &out, frame->nb_samples,
                            const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (got < 0)
                return fail(av_error_text(got));
            take(std::span<const float>(interleaved).first(static_cast<std::size_t>(got) * channels),
                 static_cast<unsigned>(channels));
            av_frame_unref(frame.get());
        }
    };

    for (;;) {
        int rc = av_read_frame(input, packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return fail(av_error_text(rc));
        if (packet->stream_index == m_state->stream) {
            rc = avcodec_send_packet(decoder, packet.get());
            // A damaged packet is passed over and reading goes on; other errors end the decoding.
            if (rc < 0 && rc != AVERROR_INVALIDDATA)
                return fail(av_error_text(rc));
        }
        av_packet_unref(packet.get());
        // Emptying the decoder after each packet leaves it room to accept the next.
        VEXLO_TRY(drain());
    }
    // A null packet starts the flush, so the last drain also delivers frames the decoder was still
    // holding back.
    avcodec_send_packet(decoder, nullptr);
    return drain();
}

} // namespace vexlo::platform::media
