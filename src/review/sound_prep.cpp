#include "review/sound_prep.hpp"

#include <cmath>
#include <limits>

#include "platform/media/av_handles.hpp"
#include "review/media_file.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;
using namespace platform::media;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Rates a real sound track can have. Anything else is a broken file, and a rate near 0 would
// make the 16 kHz output absurdly long.
constexpr int kMinRateHz = 1000;
constexpr int kMaxRateHz = 768'000;

// One filter sum centred on input sample `centre`; samples outside the input count as 0.
float filter_sum(std::span<const float> x, std::int64_t centre, const ResampleTaps& taps) {
    const auto n = static_cast<std::int64_t>(x.size());
    float sum = 0;
    for (std::int64_t k = 0; k < 63; ++k) {
        const std::int64_t i = centre - 31 + k;
        if (i >= 0 && i < n)
            sum += taps[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(i)];
    }
    return sum;
}

// Decodes every frame of `stream` into one channel. Rate: the decoder's.
Result<std::vector<float>> decode_mono(AVFormatContext* input, int stream, AVCodecContext* decoder) {
    std::vector<float> mono;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    SwrPtr convert;
    AVSampleFormat convert_format = AV_SAMPLE_FMT_NONE;
    int convert_channels = 0;
    std::vector<float> interleaved;
    if (!packet || !frame)
        return fail(std::string(kNoSound));

    // Takes every frame the decoder has ready.
    auto drain = [&]() -> Result<void> {
        for (;;) {
            int rc = avcodec_receive_frame(decoder, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return {};
            if (rc == AVERROR_INVALIDDATA)
                continue; // one damaged frame of sound is skipped
            if (rc < 0)
                return fail(std::string(kNoSound));
            const int channels = std::max(frame->ch_layout.nb_channels, 1);
            const auto format = static_cast<AVSampleFormat>(frame->format);
            if (!convert || format != convert_format || channels != convert_channels) {
                SwrContext* raw = nullptr;
                AVChannelLayout layout{};
                av_channel_layout_default(&layout, channels);
                if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &layout, format,
                                        frame->sample_rate, 0, nullptr) < 0 ||
                    swr_init(raw) < 0) {
                    swr_free(&raw);
                    return fail(std::string(kNoSound));
                }
                convert.reset(raw);
                convert_format = format;
                convert_channels = channels;
            }
            interleaved.resize(static_cast<std::size_t>(frame->nb_samples) * channels);
            auto* out = reinterpret_cast<std::uint8_t*>(interleaved.data());
            const int got = swr_convert(convert.get(), &out, frame->nb_samples,
                                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (got < 0)
                return fail(std::string(kNoSound));
            downmix_to_mono(std::span(interleaved).first(static_cast<std::size_t>(got) * channels),
                            static_cast<unsigned>(channels), mono);
            av_frame_unref(frame.get());
        }
    };

    for (;;) {
        int rc = av_read_frame(input, packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return fail(std::string(kNoSound));
        if (packet->stream_index == stream) {
            rc = avcodec_send_packet(decoder, packet.get());
            if (rc < 0 && rc != AVERROR_INVALIDDATA)
                return fail(std::string(kNoSound));
        }
        av_packet_unref(packet.get());
        if (auto drained = drain(); !drained)
            return fail(drained.error());
    }
    avcodec_send_packet(decoder, nullptr);
    if (auto drained = drain(); !drained)
        return fail(drained.error());
    return mono;
}

} // namespace

void downmix_to_mono(std::span<const float> interleaved, unsigned channels, std::vector<float>& mono) {
    channels = std::max(channels, 1u);
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (unsigned c = 0; c < channels; ++c)
            sum += interleaved[f * channels + c];
        mono.push_back(sum / static_cast<float>(channels));
    }
}

ResampleTaps resample_filter(std::uint32_t rate_hz) {
    ResampleTaps taps{};
    const float fc = 7200.0f / static_cast<float>(rate_hz);
    for (int k = 0; k < 63; ++k) {
        const auto c = static_cast<float>(k - 31);
        const float ideal = k == 31 ? 2 * fc : std::sin(kTwoPi * fc * c) / (kPi * c);
        const float window = 0.54f - 0.46f * std::cos(kTwoPi * static_cast<float>(k) / 62.0f);
        taps[static_cast<std::size_t>(k)] = ideal * window;
    }
    return taps;
}

std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate_hz, const ResampleTaps& taps) {
    const double step = static_cast<double>(rate_hz) / 16000.0;
    const double length = std::floor(static_cast<double>(mono.size()) / step);
    const std::size_t n = length >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                              ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(length);
    std::vector<float> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(i) * step;
        const auto m = static_cast<std::int64_t>(std::floor(d));
        const auto frac = static_cast<float>(d - std::floor(d));
        const float a = filter_sum(mono, m, taps);
        if (frac < 0.000001f) {
            out.push_back(a);
            continue;
        }
        const float b = filter_sum(mono, m + 1, taps);
        out.push_back(b * frac + (1 - frac) * a);
    }
    return out;
}

SoundVerdict sound_verdict(std::span<const float> samples) {
    if (samples.size() < 8000)
        return SoundVerdict::TooShortOrSilent;
    // A sample that is not a number counts as sound: the comparison is false for it.
    for (float s : samples) {
        if (!(std::fabs(s) < 0.001f))
            return SoundVerdict::Recognise;
    }
    return SoundVerdict::TooShortOrSilent;
}

Result<PreparedSound> prepare_sound(const fs::path& recording) {
    auto input = open_media(recording);
    if (!input)
        return fail(std::string(kNoSound));
    // Only the first sound stream is read: every other stream is skipped by the demuxer.
    int first = -1;
    for (unsigned i = 0; i < (*input)->nb_streams; ++i) {
        if (first < 0 && (*input)->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            first = static_cast<int>(i);
        else
            (*input)->streams[i]->discard = AVDISCARD_ALL;
    }
    if (first < 0)
        return fail(std::string(kNoSound));
    const AVCodecParameters* par = (*input)->streams[first]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec || par->sample_rate < kMinRateHz || par->sample_rate > kMaxRateHz)
        return fail(std::string(kNoSound));
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return fail(std::string(kNoSound));
    const int rate = decoder->sample_rate;
    if (rate < kMinRateHz || rate > kMaxRateHz)
        return fail(std::string(kNoSound));

    auto mono = decode_mono(input->get(), first, decoder.get());
    if (!mono)
        return fail(mono.error());
    PreparedSound sound;
    if (rate == 16000 || mono->empty())
        sound.samples = std::move(*mono);
    else
        sound.samples = resample_to_16k(*mono, static_cast<std::uint32_t>(rate), resample_filter(rate));
    sound.verdict = sound_verdict(sound.samples);
    return sound;
}

} // namespace vexlo::review
