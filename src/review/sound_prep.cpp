/*
 * Decodes a recording's sound into 16 kHz mono samples and judges whether they are worth
 * recognising. Blocks from the decoder are averaged to mono and collected, and the whole track is
 * then low-pass filtered and resampled in one go, so all of it is in memory at once. Failing to
 * read the sound is an error, whereas a short or silent track is a success that carries its
 * verdict.
 */
#include "review/sound_prep.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "platform/media/sound_decoder.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Rates a real sound track can have. Anything else is a broken file, and a rate near 0 would
// make the 16 kHz output absurdly long.
constexpr std::uint32_t kMinRateHz = 1000;
constexpr std::uint32_t kMaxRateHz = 768'000;

// One filter sum centred on input sample `centre`; samples outside the input count as 0.
float filter_sum(std::span<const float> x, std::int64_t centre, const ResampleTaps& taps) {
    // Signed, because near the start centre - 31 + k is negative. Tap 31 falls on the centre
    // sample.
    const auto n = static_cast<std::int64_t>(x.size());
    float sum = 0;
    for (std::int64_t k = 0; k < 63; ++k) {
        const std::int64_t i = centre - 31 + k;
        if (i >= 0 && i < n)
            sum += taps[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(i)];
    }
    return sum;
}

} // namespace

// Appends to `mono` without clearing it, so successive blocks build up one track. Averaging rather
// than adding keeps the result within the input's range: 0.5 and -0.1 give 0.2. A channel count of
// 0 is taken as 1, and an incomplete last frame is left out.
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
    // The cutoff as a fraction of the input rate, 0.15 at 48 kHz. 7200 Hz lies below 8000 Hz, the
    // highest frequency 16 kHz samples can hold; sound above that would fold back as false tones.
    const float fc = 7200.0f / static_cast<float>(rate_hz);
    for (int k = 0; k < 63; ++k) {
        const auto c = static_cast<float>(k - 31);
        // The centre tap takes the formula's limit, as the formula itself would divide 0 by 0
        // there.
        const float ideal = k == 31 ? 2 * fc : std::sin(kTwoPi * fc * c) / (kPi * c);
        // A Hamming window: 1 at the centre and 0.08 at both ends, which softens the cut to 63
        // taps.
        const float window = 0.54f - 0.46f * std::cos(kTwoPi * static_cast<float>(k) / 62.0f);
        taps[static_cast<std::size_t>(k)] = ideal * window;
    }
    return taps;
}

// `taps` must come from resample_filter for the same rate. At 48 kHz the step is 3, so 48,000
// samples give 16,000.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate_hz,
                                   const ResampleTaps& taps) {
    const double step = static_cast<double>(rate_hz) / 16000.0;
    const double length = std::floor(static_cast<double>(mono.size()) / step);
    // Converting a double too large for size_t is undefined, so the length is capped first.
    const std::size_t n = length >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                              ? std::numeric_limits<std::size_t>::max()
                              : static_cast<std::size_t>(length);
    std::vector<float> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Multiplied afresh each time, so rounding errors don't add up over a long recording.
        const double d = static_cast<double>(i) * step;
        const auto m = static_cast<std::int64_t>(std::floor(d));
        const auto frac = static_cast<float>(d - std::floor(d));
        const float a = filter_sum(mono, m, taps);
        // A position on an input sample needs one sum only. At 44.1 kHz output 1 falls at 2.75625,
        // so it mixes 0.24375 of the sum at 2 with 0.75625 of the sum at 3.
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
    // Half a second at 16 kHz, so this expects samples that are already resampled.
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
    // The user reads one sentence; why the sound couldn't be read, in the library's words, goes
    // to the log.
    const auto no_sound = [&](std::string_view why) {
        log_line("transcription", "no sound read from {}: {}", recording.string(), why);
        return fail(std::string(kNoSound));
    };
    auto decoder = platform::media::SoundDecoder::open(recording);
    if (!decoder)
        return no_sound(decoder.error());
    // Checked before decoding, so a broken rate is refused early and the resampler never divides
    // by a step of 0.
    const std::uint32_t rate = decoder->rate_hz();
    if (rate < kMinRateHz || rate > kMaxRateHz)
        return no_sound(fmt::format("its sound runs at {} Hz", rate));
    std::vector<float> mono;
    auto decoded = decoder->decode([&mono](std::span<const float> interleaved, unsigned channels) {
        downmix_to_mono(interleaved, channels, mono);
    });
    if (!decoded)
        return no_sound(decoded.error());
    PreparedSound sound;
    // Sound already at 16 kHz skips the filter too. An empty track goes straight to the verdict,
    // which finds it too short.
    if (rate == 16000 || mono.empty())
        sound.samples = std::move(mono);
    else
        sound.samples = resample_to_16k(mono, rate, resample_filter(rate));
    sound.verdict = sound_verdict(sound.samples);
    return sound;
}

} // namespace vexlo::review
