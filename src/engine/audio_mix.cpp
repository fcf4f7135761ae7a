/*
 * Turns captured packets into one continuous run of 16-bit PCM, in two halves that meet in each
 * source's ring. The filling half cleans and levels microphone packets in place, converts their
 * times to timeline frames and appends them to the ring; the draining half sums the rings and
 * click sounds up to a target frame and moves the mixer's position there. A source's anchor is the
 * timeline frame of its ring's front, so whatever adds to or removes from a ring must keep the two
 * in step. Ring contents are interleaved stereo, hence the factors of two between frames and
 * samples.
 */
#include "engine/audio_mix.hpp"

#include <algorithm>
#include <cmath>

namespace vexlo::engine {

namespace {

constexpr float sample_scale = 32768.0f; // the suppressor works in the 16-bit range
// Keeps a digitally silent block from measuring 0, which the floor uses to mean "not measured
// yet".
constexpr float min_rms = 0.000001f;

// A null flag counts as off.
bool flag_on(const LiveFlag& flag) {
    return flag && flag->load();
}

std::uint64_t ring_frames(const AudioSource& source) {
    return source.ring.size() / 2;
}

// Leaves samples up to 0.9 alone and bends louder ones towards 1.0 without a step at the joint:
// 1.0 becomes about 0.976.
float soft_clip(float y) {
    const float a = std::fabs(y);
    if (a <= 0.9f)
        return y;
    return std::copysign(0.9f + 0.1f * std::tanh((a - 0.9f) / 0.1f), y);
}

// Moves the level's state on by one block and applies a single factor to the whole block. The
// block must not be empty, as its size is a divisor.
void level_block(LevelState& s, std::span<float> block) {
    double sum = 0;
    for (float x : block)
        sum += static_cast<double>(x) * x;
    const float rms =
        std::max(static_cast<float>(std::sqrt(sum / static_cast<double>(block.size()))), min_rms);
    const float f = s.floor == 0 ? rms : s.floor;
    // Uses the speech level from before this block. With floor 0.001 and level 0.05 the reference
    // is 0.05, the threshold 0.01 and the target gain 2.
    const float reference = std::max(s.level, 4 * f);
    const float threshold = std::max(3 * f, 0.2f * reference);
    const bool speech = rms > threshold;

    // The floor drops to a quieter block at once but climbs slowly, and a hundred times slower
    // during speech, so that talking is not learned as noise.
    s.floor = f > rms ? rms : f + (rms - f) * (speech ? 0.0001f : 0.01f);
    float gate_target = 0.125f, gate_rate = 0.1f;
    if (speech) {
        // The speech level moves only on speech blocks, so a long silence doesn't wear it down.
        s.level += (rms - s.level) * (rms > s.level ? 0.3f : 0.004f);
        gate_target = 1.0f;
        gate_rate = 0.5f;
    }
    const float target_gain = std::min(40.0f, std::max(1.0f, 0.1f / std::max(reference, min_rms)));
    // Gain falls ten times faster than it rises: sudden loudness is tamed within a few blocks,
    // while quiet passages are raised gradually.
    s.gain += (target_gain - s.gain) * (s.gain > target_gain ? 0.3f : 0.03f);
    s.gate += (gate_target - s.gate) * gate_rate;

    const float factor = s.gain * s.gate;
    for (float& x : block)
        x = soft_clip(x * factor);
}

} // namespace

void add_system_source(AudioMixer& mixer, AudioCapture capture, LiveFlag enabled) {
    // The null processing pointer is what marks a source as system sound, here and wherever
    // sources are told apart.
    mixer.sources.push_back({std::nullopt, {}, nullptr, std::move(capture), std::move(enabled)});
}

bool has_microphone(const AudioMixer& mixer) {
    return std::any_of(mixer.sources.begin(), mixer.sources.end(),
                       [](const AudioSource& s) { return s.processing != nullptr; });
}

std::optional<AudioCapture> add_audio_source(AudioMixer& mixer, AudioCapture capture, MicFlags flags) {
    if (has_microphone(mixer))
        return capture;
    auto mic = std::make_unique<MicProcessing>();
    // One frame of zeros up front lets remove_noise return as many samples as it is given, at the
    // price of a 10 ms delay.
    mic->output.assign(platform::audio::noise_frame_samples, 0.0f);
    mic->suppressor = platform::audio::make_noise_suppressor();
    mic->noise = std::move(flags.noise);
    mic->leveled = std::move(flags.level);
    mixer.sources.push_back({std::nullopt, {}, std::move(mic), std::move(capture), std::move(flags.enabled)});
    return std::nullopt;
}

// Mixes the packet down to mono, runs whole 480-sample frames through the suppressor and writes
// the result back to both channels. Between calls the waiting input and output add up to 480
// samples: after a first packet of 441 frames, 441 wait in the input and 39 zeros remain in the
// output. The output therefore doesn't run dry, whatever the packet size.
void remove_noise(MicProcessing& mic, std::span<float> stereo) {
    const std::size_t n = stereo.size();
    for (std::size_t i = 0; i < n; i += 2) {
        const float pair = i + 1 < n ? stereo[i] + stereo[i + 1] : stereo[i];
        mic.input.push_back(pair * 0.5f * sample_scale);
    }
    constexpr std::size_t frame = platform::audio::noise_frame_samples;
    std::size_t used = 0;
    while (mic.input.size() - used >= frame) {
        std::span<float, frame> chunk(mic.input.data() + used, frame);
        mic.suppressor->process(chunk);
        for (float y : chunk)
            mic.output.push_back(y * (1.0f / sample_scale));
        used += frame;
    }
    mic.input.erase(mic.input.begin(), mic.input.begin() + static_cast<std::ptrdiff_t>(used));
    for (std::size_t i = 0; i < n; i += 2) {
        float y = 0;
        if (!mic.output.empty()) {
            y = mic.output.front();
            mic.output.pop_front();
        }
        stereo[i] = y;
        if (i + 1 < n)
            stereo[i + 1] = y;
    }
}

void level_control(LevelState& state, std::span<float> stereo) {
    for (std::size_t at = 0; at < stereo.size(); at += level_block_samples)
        level_block(state, stereo.subspan(at, std::min(level_block_samples, stereo.size() - at)));
}

// Appends a packet so that the ring stays gapless from its anchor. With the ring ending at frame
// 48000, a packet for 47500 is within the slack and simply goes on at 48000; one for 50000 first
// gets 2000 frames of silence.
void place_packet(AudioSource& source, std::uint64_t frame, std::span<const float> samples) {
    auto& ring = source.ring;
    if (!source.anchor) {
        source.anchor = frame;
        ring.insert(ring.end(), samples.begin(), samples.end());
        return;
    }
    const std::uint64_t end = *source.anchor + ring_frames(source); // K: the frame after the ring
    if (frame + placement_slack_frames < end) {
        // Starts well before what is placed already: its overlapping start is dropped.
        const std::size_t skip = std::min<std::uint64_t>(samples.size(), 2 * (end - frame));
        ring.insert(ring.end(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
    } else if (frame > end + placement_slack_frames) {
        // A stall: the gap is filled with silence.
        ring.insert(ring.end(), 2 * (frame - end), 0.0f);
        ring.insert(ring.end(), samples.begin(), samples.end());
    } else {
        ring.insert(ring.end(), samples.begin(), samples.end());
    }
}

std::optional<SoundEnded> process_audio(AudioMixer& mixer, const Clock& clock) {
    std::optional<std::string> mic_ended, other_ended;
    for (auto& source : mixer.sources) {
        if (auto why = source.capture.take_end()) {
            source.ended = true;
            (source.processing ? mic_ended : other_ended) = std::move(why);
        }
        const bool enabled = flag_on(source.enabled);
        for (auto& packet : source.capture.take_packets()) {
            // The microphone is cleaned even when its packet is dropped below, so that the
            // suppressor and the level keep adapting while paused or muted.
            if (auto* mic = source.processing.get()) {
                if (flag_on(mic->noise))
                    remove_noise(*mic, packet.samples);
                if (flag_on(mic->leveled) && !packet.samples.empty())
                    level_control(mic->level, packet.samples);
            }
            const auto mt = media_time(clock, packet.time);
            if (!mt)
                continue;
            // A muted packet is still placed, as silence, so the source's ring goes on without a
            // break.
            if (!enabled)
                std::fill(packet.samples.begin(), packet.samples.end(), 0.0f);
            place_packet(source, static_cast<std::uint64_t>(audio_frame_at(*mt)), packet.samples);
        }
    }
    if (!mic_ended && !other_ended)
        return std::nullopt;
    const auto ended = [](const AudioSource& source) { return source.ended; };
    const auto system = [](const AudioSource& source) { return !source.processing; };
    // The ended marks outlast the pass, so streams that end in different passes still add up to a
    // loss of all sound. If the microphone is the only source, its end is reported as the
    // microphone's.
    if (std::all_of(mixer.sources.begin(), mixer.sources.end(), ended) &&
        std::any_of(mixer.sources.begin(), mixer.sources.end(), system))
        return SoundEnded{SoundLoss::All, other_ended ? *other_ended : *mic_ended};
    if (mic_ended)
        return SoundEnded{SoundLoss::Microphone, std::move(*mic_ended)};
    return std::nullopt;
}

std::vector<std::uint8_t> mix_audio(AudioMixer& mixer, std::uint64_t target) {
    const std::uint64_t position = mixer.position;
    if (target <= position)
        return {};
    const std::uint64_t n = target - position;
    std::vector<float> sum(2 * n, 0.0f);

    for (auto& source : mixer.sources) {
        if (!source.anchor)
            continue;
        std::uint64_t a = *source.anchor;
        if (a < position) { // what lies before the mixed position is too late to be heard
            // The ring may hold less than the late stretch; it is then emptied and adds nothing to
            // this mix.
            const std::uint64_t drop = std::min(ring_frames(source), position - a);
            source.ring.erase(source.ring.begin(),
                              source.ring.begin() + static_cast<std::ptrdiff_t>(2 * drop));
            a += drop;
        }
        if (a < target) {
            // A source that starts inside the span leaves silence before it: mixing 1000 to 1480
            // with the ring at 1200 gives offset 200 and at most 280 frames.
            const std::uint64_t offset = a > position ? a - position : 0;
            const std::uint64_t count = std::min(n - offset, ring_frames(source));
            std::transform(source.ring.begin(), source.ring.begin() + static_cast<std::ptrdiff_t>(2 * count),
                           sum.begin() + static_cast<std::ptrdiff_t>(2 * offset),
                           sum.begin() + static_cast<std::ptrdiff_t>(2 * offset), std::plus<float>());
            source.ring.erase(source.ring.begin(),
                              source.ring.begin() + static_cast<std::ptrdiff_t>(2 * count));
            a += count;
        }
        // With no anchor, the next packet is placed at its own frame instead of being measured
        // against the old end of the ring.
        if (source.ring.empty())
            source.anchor.reset();
        else
            source.anchor = a;
    }

    for (const auto& click : mixer.click_sounds) {
        const auto& samples = *click.samples;
        const std::uint64_t length = samples.size() / 2;
        // A click may span several mixes: each adds only the part within its span, and the click
        // is kept until its last frame is mixed.
        const std::uint64_t from = std::max(click.start, position);
        const std::uint64_t to = std::min(click.start + length, target);
        for (std::uint64_t f = from; f < to; ++f) {
            sum[2 * (f - position)] += samples[2 * (f - click.start)];
            sum[2 * (f - position) + 1] += samples[2 * (f - click.start) + 1];
        }
    }
    std::erase_if(mixer.click_sounds,
                  [&](const ClickSound& c) { return c.start + c.samples->size() / 2 <= target; });
    mixer.position = target;

    std::vector<std::uint8_t> pcm(4 * n);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        // Clamped before the conversion, since the sum of several sources can exceed 1.0 and would
        // not fit in 16 bits. Full scale is 32767 either way, so -1.0 gives the bytes 01 80.
        const auto v = static_cast<std::int16_t>(std::clamp(sum[i], -1.0f, 1.0f) * 32767.0f);
        pcm[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff);
        pcm[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
    return pcm;
}

void rest_sources(AudioMixer& mixer, bool resting) {
    for (auto& source : mixer.sources)
        source.capture.rest(resting);
}

// Rings, anchors, clicks and the position all count frames of the old timeline, so they go
// together. Packets still waiting in the capture lists are thrown away too, or they would be
// placed on the new one. The sources and their ended marks stay.
void reset_audio(AudioMixer& mixer) {
    for (auto& source : mixer.sources) {
        source.ring.clear();
        source.anchor.reset();
        (void)source.capture.take_packets();
    }
    mixer.click_sounds.clear();
    mixer.position = 0;
}

} // namespace vexlo::engine
