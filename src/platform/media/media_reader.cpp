/*
 * Decodes a media file into a run of pieces, each a 4:2:0 picture or a stretch of 16-bit stereo
 * sound with its time in 100-ns units. open picks the first video stream that isn't cover art and
 * the first audio stream, and gives each a decoder. next asks both decoders for a finished piece
 * and reads one more packet when neither has any. Both streams share one frame, and pieces point
 * into the reader's own buffers, so a piece holds good until the following call of next. An empty
 * Piece marks the end.
 */
#include "platform/media/media_reader.hpp"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

namespace {

// One decoded stream: its decoder, and whether it still gives pieces.
struct Decoded {
    int index = -1;
    CodecContextPtr decoder;
    // True until open_decoder succeeds, so a stream the file lacks counts as finished from the
    // start.
    bool done = true;
    std::int64_t next_time_100ns = 0; // where a piece without a time is put
};

Result<void> open_decoder(AVFormatContext* input, int index, Decoded& out) {
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return fail(av_error_text(AVERROR_DECODER_NOT_FOUND));
    out.decoder.reset(avcodec_alloc_context3(codec));
    if (!out.decoder)
        return fail(av_error_text(AVERROR(ENOMEM)));
    if (int rc = avcodec_parameters_to_context(out.decoder.get(), par); rc < 0)
        return fail(av_error_text(rc));
    out.decoder->pkt_timebase = input->streams[index]->time_base;
    out.decoder->thread_count = 0; // as many as the processors suit
    if (int rc = avcodec_open2(out.decoder.get(), codec, nullptr); rc < 0)
        return fail(av_error_text(rc));
    // Set last: a failed open leaves the stream marked done and without an index.
    out.index = index;
    out.done = false;
    return {};
}

// Both formats have the same plane layout and differ in value range, which info.colours carries
// separately.
bool is_yuv420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

} // namespace

struct MediaReader::State {
    InputContextPtr input;
    MediaInfo info;
    Decoded video, audio;
    bool read_all = false; // the demuxer is at the end and the decoders are told so
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    FramePtr converted; // pictures that come in another format or size
    SwsPtr scaler;
    SwrPtr resampler;
    std::vector<std::uint8_t> pcm;

    // A stream time as media time; a piece without one follows straight on the piece before it.
    std::int64_t time_of(const Decoded& d, std::int64_t stamp) const {
        if (stamp == AV_NOPTS_VALUE)
            return d.next_time_100ns;
        return av_rescale_q(stamp, input->streams[d.index]->time_base, media_time_base);
    }

    // The decoded frame as three planes the caller may draw into. A 4:2:0 frame at least as large
    // as the declared size is passed on without scaling, showing its top left width × height.
    // Anything else is scaled into `converted`, which is made once and overwritten by each later
    // conversion.
    Result<Yuv420View> picture() {
        AVFrame* f = frame.get();
        const int w = static_cast<int>(info.width), h = static_cast<int>(info.height);
        if (!is_yuv420(f->format) || f->width < w || f->height < h) {
            if (!converted) {
                converted.reset(av_frame_alloc());
                if (!converted)
                    return fail(av_error_text(AVERROR(ENOMEM)));
                converted->format = AV_PIX_FMT_YUV420P;
                converted->width = w;
                converted->height = h;
                if (int rc = av_frame_get_buffer(converted.get(), 0); rc < 0)
                    return fail(av_error_text(rc));
            }
            // sws_getCachedContext either returns the context it is given or frees it and makes a
            // new one, so ownership is released to it first; otherwise the old context could be
            // freed twice.
            scaler.reset(sws_getCachedContext(scaler.release(), f->width, f->height,
                                              static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_YUV420P,
                                              SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler)
                return fail(av_error_text(AVERROR(EINVAL)));
            if (int rc = sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, converted->data,
                                   converted->linesize);
                rc < 0)
                return fail(av_error_text(rc));
            f = converted.get();
        } else if (int rc = av_frame_make_writable(f); rc < 0) {
            // The decoder may still refer to its pictures; the caller draws into a copy.
            return fail(av_error_text(rc));
        }
        Yuv420View view;
        for (int p = 0; p < 3; ++p) {
            view.planes[p] = f->data[p];
            view.strides[p] = static_cast<std::uint32_t>(f->linesize[p]);
        }
        view.width = info.width;
        view.height = info.height;
        return view;
    }

    // The decoded frame as interleaved 16-bit stereo at its own sample rate, held in `pcm`. As the
    // rate isn't changed, nb_samples frames of 4 bytes (two channels of two bytes) are room
    // enough.
    Result<std::span<const std::uint8_t>> sound() {
        AVFrame* f = frame.get();
        if (!resampler) {
            SwrContext* raw = nullptr;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            int rc = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
            if (rc >= 0)
                rc = swr_init(raw);
            if (rc < 0) {
                swr_free(&raw);
                return fail(av_error_text(rc));
            }
            resampler.reset(raw);
        }
        pcm.resize(static_cast<std::size_t>(f->nb_samples) * 4);
        auto* out = pcm.data();
        const int got = swr_convert(resampler.get(), &out, f->nb_samples,
                                    const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        if (got < 0)
            return fail(av_error_text(got));
        return std::span<const std::uint8_t>(pcm).first(static_cast<std::size_t>(got) * 4);
    }

    // A piece from `d` when its decoder has one ready; none when it needs more packets or is done.
    Result<std::optional<Piece>> take(Decoded& d, Kind kind) {
        while (!d.done) {
            av_frame_unref(frame.get());
            const int rc = avcodec_receive_frame(d.decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN))
                return std::nullopt;
            if (rc == AVERROR_EOF) {
                d.done = true;
                return std::nullopt;
            }
            // A damaged picture or bit of sound is passed over and the next one tried.
            if (rc == AVERROR_INVALIDDATA)
                continue;
            if (rc < 0)
                return fail(av_error_text(rc));
            Piece piece{.kind = kind, .time_100ns = time_of(d, frame->best_effort_timestamp)};
            if (kind == Kind::Video) {
                auto view = picture();
                if (!view)
                    return fail(view.error());
                piece.picture = *view;
                // Where a following picture without a time would go: at 30'000/1'001 pictures a
                // second, 10'000'000 × 1'001 / 30'000 = 333'666 units later.
                d.next_time_100ns = piece.time_100ns + 10'000'000LL * info.fps_den / info.fps_num;
            } else {
                auto samples = sound();
                if (!samples)
                    return fail(samples.error());
                piece.pcm = *samples;
                // 1'024 samples at 48'000 Hz move it on by 213'333 units; the max keeps a rate of
                // 0 from dividing by zero.
                d.next_time_100ns = piece.time_100ns + static_cast<std::int64_t>(frame->nb_samples) *
                                                           10'000'000 / std::max(frame->sample_rate, 1);
            }
            return piece;
        }
        return std::nullopt;
    }
};

MediaReader::MediaReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// The moves and the destructor are defined here because they may destroy a State, which is a
// complete type only from its definition above.
MediaReader::MediaReader(MediaReader&&) noexcept = default;
MediaReader& MediaReader::operator=(MediaReader&&) noexcept = default;
MediaReader::~MediaReader() = default;

Result<MediaReader> MediaReader::open(const std::filesystem::path& path) {
    auto input = open_input(path);
    if (!input)
        return fail(input.error());
    auto state = std::make_unique<State>();
    if (!state->packet || !state->frame)
        return fail(av_error_text(AVERROR(ENOMEM)));
    state->input = std::move(*input);
    AVFormatContext* in = state->input.get();
    MediaInfo& info = state->info;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = in->streams[i];
        const auto type = stream->codecpar->codec_type;
        const int index = static_cast<int>(i);
        // Cover art is stored as a video stream too; it falls through to the last branch and is
        // discarded.
        if (type == AVMEDIA_TYPE_VIDEO && !info.video &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            VEXLO_TRY(open_decoder(in, index, state->video));
            info.video = true;
            info.width = static_cast<std::uint32_t>(std::max(stream->codecpar->width, 0));
            info.height = static_cast<std::uint32_t>(std::max(stream->codecpar->height, 0));
            const AVCodecParameters* par = stream->codecpar;
            info.colours = {par->color_primaries, par->color_trc, par->color_space, par->color_range};
            // The average rate comes first and r_frame_rate stands in when there is none; with
            // neither, info keeps its defaults.
            const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                                        ? stream->avg_frame_rate
                                        : stream->r_frame_rate;
            if (rate.num > 0 && rate.den > 0) {
                info.fps_num = static_cast<std::uint32_t>(rate.num);
                info.fps_den = static_cast<std::uint32_t>(rate.den);
            }
        } else if (type == AVMEDIA_TYPE_AUDIO && !info.audio) {
            VEXLO_TRY(open_decoder(in, index, state->audio));
            info.audio = true;
            info.audio_rate_hz = static_cast<std::uint32_t>(std::max(stream->codecpar->sample_rate, 0));
            info.audio_channels =
                static_cast<std::uint32_t>(std::max(stream->codecpar->ch_layout.nb_channels, 0));
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    if (in->duration != AV_NOPTS_VALUE && in->duration > 0)
        info.duration_100ns = in->duration * 10; // AV_TIME_BASE is one million
    return MediaReader(std::move(state));
}

const MediaInfo& MediaReader::info() const {
    return m_state->info;
}

// Stops one stream for good: the demuxer is told to drop its packets and take() answers none, so
// next() goes on with the other alone and reaches the end when that is done. A stream the file
// lacks has no index and just stays done.
void MediaReader::close(Kind stream) {
    Decoded& d = stream == Kind::Video ? m_state->video : m_state->audio;
    if (d.index >= 0)
        m_state->input->streams[d.index]->discard = AVDISCARD_ALL;
    d.done = true;
}

// Each round asks the video decoder first, then the audio one, and reads a packet when neither has
// a piece. A packet may yield no piece or several, so both decoders are drained before the next
// read, which leaves them room for its data.
Result<MediaReader::Piece> MediaReader::next() {
    State& s = *m_state;
    for (;;) {
        for (auto [d, kind] : {std::pair{&s.video, Kind::Video}, std::pair{&s.audio, Kind::Audio}}) {
            auto piece = s.take(*d, kind);
            if (!piece)
                return fail(piece.error());
            if (*piece)
                return **piece;
        }
        // Both decoders have run dry; later calls come here again and give the same empty Piece.
        if (s.video.done && s.audio.done)
            return Piece{};
        // A flushing decoder gives a piece or reports its end and doesn't ask for packets, so this
        // loop finishes.
        if (s.read_all)
            continue; // the decoders are flushing
        int rc = av_read_frame(s.input.get(), s.packet.get());
        // A recording cut short ends in a damaged fragment: what came before it is the recording.
        if (rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) {
            s.read_all = true;
            // A null packet tells a decoder to give up the pieces it still holds; without it the
            // last ones would be lost.
            for (Decoded* d : {&s.video, &s.audio})
                if (!d->done)
                    avcodec_send_packet(d->decoder.get(), nullptr);
            continue;
        }
        if (rc < 0)
            return fail(av_error_text(rc));
        Decoded* d = s.packet->stream_index == s.video.index   ? &s.video
                     : s.packet->stream_index == s.audio.index ? &s.audio
                                                               : nullptr;
        if (d && !d->done) {
            rc = avcodec_send_packet(d->decoder.get(), s.packet.get());
            // A damaged packet is skipped rather than ending the read.
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                av_packet_unref(s.packet.get());
                return fail(av_error_text(rc));
            }
        }
        // The decoder keeps its own reference to the data it needs, so this one can go.
        av_packet_unref(s.packet.get());
    }
}

} // namespace vexlo::platform::media
