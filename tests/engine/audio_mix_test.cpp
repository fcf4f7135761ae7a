// The sound mixer's arithmetic from its worked numbers: automatic level, placement on the
// timeline, mixing into 16-bit PCM, noise-removal plumbing and the live flags.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio_mix.hpp"

using namespace vexlo::engine;

namespace {

// Drives the mixer's arithmetic with hand-made samples and captures fed by hand, so the expected
// values can be worked out on paper. Stereo packets are placed in a source's ring, whose first
// frame is its anchor; mixing then adds the rings and click sounds from the mixer's position up to
// a target frame and moves the position there. Rings hold interleaved samples, two to a frame,
// while anchors, positions and targets count frames at 48 kHz. The last tests feed packets stamped
// in clock time through the whole path, then check noise removal by itself.
LiveFlag flag(bool on) {
    return std::make_shared<std::atomic<bool>>(on);
}

// The count is in samples, so callers that think in stereo frames pass twice the frame count.
std::vector<float> constant(float value, std::size_t samples) {
    return std::vector<float>(samples, value);
}

std::vector<std::int16_t> as_pcm16(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    // The low byte comes first. The bytes 0x01, 0xC0 join as 0xC001, or 49153 as an int, and the
    // cast makes that -16383.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// No anchor, an empty ring and no microphone processing, with its live flag on: what a test places
// here is mixed unchanged.
AudioSource bare_source() {
    return AudioSource{std::nullopt, {}, nullptr, AudioCapture::fed_by_hand(), flag(true)};
}

} // namespace

TEST(LevelControl, OneBlockFromTheTable) {
    struct Case {
        const char* name;
        LevelState before;
        // The parts are joined into one buffer and handed over in a single call, so a case can
        // span several blocks of 960 samples.
        std::vector<std::pair<float, std::size_t>> parts; // sample value, count
        LevelState after;
        // The first sample shows the gain and gate of the first block, the last sample those of
        // the last block. In the 960 + 480 case they differ: 1.045 and 0.9125, then 1.08865 and
        // 0.95625.
        float first_out, last_out;
    } cases[] = {
        {"quiet noise: floor measured, gate closes, gain rises slowly",
         {},
         {{0.01f, 960}},
         {0, 0.01f, 1.045f, 0.9125f},
         0.01f * 1.045f * 0.9125f,
         0.01f * 1.045f * 0.9125f},
        {"speech over a known floor lifts the level by 0.3 of the gap",
         {0, 0.01f, 1, 1},
         {{0.2f, 960}},
         {0.06f, 0.010019f, 1.045f, 1},
         0.2f * 1.045f,
         0.2f * 1.045f},
        {"a loud block above the knee is soft-clipped to at most 1",
         {0, 0.001f, 40, 1},
         {{0.5f, 960}},
         {0.15f, 0.0010499f, 35.5f, 1},
         1.0f,
         1.0f},
        {"pure silence counts as RMS 0.000001 and aims at the largest gain",
         {},
         {{0.0f, 960}},
         {0, 0.000001f, 2.17f, 0.9125f},
         0,
         0},
        {"the floor falls at once to a quieter block",
         {0, 0.05f, 1, 1},
         {{0.01f, 960}},
         {0, 0.01f, 1, 0.9125f},
         0.01f * 0.9125f,
         0.01f * 0.9125f},
        {"a short last block is measured on its own",
         {},
         {{0.01f, 960}, {0.2f, 480}},
         {0.06f, 0.010019f, 1.08865f, 0.95625f},
         0.01f * 1.045f * 0.9125f,
         0.2f * 1.08865f * 0.95625f},
        {"falling speech moves the level by 0.004 of the gap",
         {0.5f, 0.01f, 1, 1},
         {{0.3f, 960}},
         {0.4992f, 0.010029f, 1, 1},
         0.3f,
         0.3f},
    };
    // The expected states follow from small steps. Speech at 0.2 over level 0 gives 0.3 × 0.2 =
    // 0.06, and the floor creeps up by 0.0001 of its gap: 0.01 + 0.0001 × 0.19 = 0.010019.
    // Measuring the short block as if padded to 960 samples would give an RMS near 0.141 and a
    // level near 0.042, not 0.06.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples;
        for (auto [value, count] : c.parts)
            samples.insert(samples.end(), count, value);
        LevelState state = c.before;
        level_control(state, samples);
        EXPECT_NEAR(state.level, c.after.level, 1e-5);
        // Tighter than the other tolerances because floors are tiny: at 1e-5, a floor of 0 would
        // pass for the 0.000001 expected from silence.
        EXPECT_NEAR(state.floor, c.after.floor, 1e-7);
        EXPECT_NEAR(state.gain, c.after.gain, 1e-4);
        EXPECT_NEAR(state.gate, c.after.gate, 1e-5);
        EXPECT_NEAR(samples.front(), c.first_out, 1e-5);
        EXPECT_NEAR(samples.back(), c.last_out, 1e-5);
    }
}

TEST(LevelControl, NegativeSamplesClipSymmetricallyAndNeverPassOne) {
    // At the starting gain of 40 even 0.03 would reach 1.2, so the small pair is pushed hard as
    // well as the large one.
    LevelState state{0, 0.001f, 40, 1};
    std::vector<float> samples{-0.5f, 0.5f, -0.03f, 0.03f};
    level_control(state, samples);
    for (float s : samples)
        EXPECT_LE(std::fabs(s), 1.0f);
    EXPECT_FLOAT_EQ(samples[0], -samples[1]);
    EXPECT_FLOAT_EQ(samples[2], -samples[3]);
}

TEST(Placement, PacketsAgainstTheRingsEnd) {
    // The ring holds 480 frames from frame 1000, so its end K is frame 1480.
    struct Case {
        const char* name;
        // Offsets and lengths are in frames, but the two results below are in samples. A gap of
        // 1200 frames (25 ms) therefore needs 2400 zeros, and an overlap of 1440 frames (30 ms)
        // costs 2880 samples.
        std::int64_t start_from_end; // the packet's frame minus K
        std::size_t frames;
        std::size_t zeros_before; // samples of silence put in front
        std::size_t kept;         // samples of the packet kept
    } cases[] = {
        {"15 ms after the end is appended directly", 720, 100, 0, 200},
        {"25 ms after the end is preceded by its gap in silence", 1200, 100, 2400, 200},
        {"exactly 20 ms after is still absorbed", 960, 100, 0, 200},
        {"one frame beyond 20 ms gets its gap", 961, 100, 1922, 200},
        {"20 ms before the end is still absorbed", -960, 100, 0, 200},
        {"30 ms before the end loses its first 2880 samples", -1440, 2000, 0, 4000 - 2880},
        {"30 ms before and shorter than the overlap keeps nothing", -1440, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSource source = bare_source();
        place_packet(source, 1000, constant(0.25f, 960));
        // The offset is added while still signed and only the sum is converted: 1480 - 1440 gives
        // frame 40, ahead of the anchor.
        place_packet(source, static_cast<std::uint64_t>(1480 + c.start_from_end),
                     constant(0.5f, 2 * c.frames));
        ASSERT_EQ(source.anchor, 1000u);
        // An absorbed packet is appended whole at the ring's end, whether it came early or late,
        // so its timing error of up to 20 ms is not stored. The 0.25 and 0.5 fillings tell the two
        // packets apart.
        ASSERT_EQ(source.ring.size(), 960 + c.zeros_before + c.kept);
        for (std::size_t i = 0; i < c.zeros_before; ++i)
            ASSERT_EQ(source.ring[960 + i], 0.0f);
        for (std::size_t i = 960 + c.zeros_before; i < source.ring.size(); ++i)
            ASSERT_EQ(source.ring[i], 0.5f);
    }
}

TEST(Placement, TheFirstPacketAnchorsAtItsOwnFrameWhateverThePosition) {
    AudioMixer mixer;
    // Far past the packet's frame, so an anchor taken from the position or limited by it would
    // show.
    mixer.position = 50'000;
    mixer.sources.push_back(bare_source());
    place_packet(mixer.sources[0], 7, constant(0.1f, 20));
    EXPECT_EQ(mixer.sources[0].anchor, 7u);
}

TEST(Mix, SourcesAndClickSoundsLandOnTheirFrames) {
    AudioMixer mixer;
    mixer.position = 100;
    mixer.sources.push_back(bare_source());
    mixer.sources.push_back(bare_source());
    // Source 0 starts 10 frames before the position: those 10 frames are too late and dropped.
    place_packet(mixer.sources[0], 90, constant(0.25f, 2 * 30));
    // Source 1 starts 5 frames after the position and runs past the target.
    place_packet(mixer.sources[1], 105, constant(0.5f, 2 * 100));
    // A click that began before the position gives only its remaining frames; a second one runs past.
    auto click = std::make_shared<const std::vector<float>>(constant(0.125f, 2 * 8));
    // The start is a frame number. Eight frames from 96 end at 104, so this click sounds in frames
    // 100 to 103 only; the next covers 115 to 122 and outlasts the target of 120. Both share the
    // same samples.
    mixer.click_sounds.push_back({96, click});
    mixer.click_sounds.push_back({115, click});

    auto pcm = as_pcm16(mix_audio(mixer, 120));
    ASSERT_EQ(pcm.size(), 2u * 20);
    auto at = [&](std::size_t frame) { return pcm[2 * (frame - 100)]; };
    auto expect_sum = [&](std::size_t frame, float sum) {
        SCOPED_TRACE(frame);
        // The cast cuts the fraction off instead of rounding: 0.375 × 32767 = 12287.6 becomes
        // 12287. The amplitudes are sums of powers of two, so the float sums are exact.
        EXPECT_EQ(at(frame), static_cast<std::int16_t>(sum * 32767.0f));
        EXPECT_EQ(pcm[2 * (frame - 100) + 1], at(frame)); // both channels
    };
    expect_sum(100, 0.25f + 0.125f);
    expect_sum(103, 0.25f + 0.125f);
    expect_sum(104, 0.25f);
    expect_sum(105, 0.25f + 0.5f);
    expect_sum(115, 0.25f + 0.5f + 0.125f);
    expect_sum(119, 0.25f + 0.5f + 0.125f);

    EXPECT_EQ(mixer.position, 120u);
    // Frames 90 to 119 end exactly at the target. With nothing left the anchor is cleared, so the
    // next packet can set a new one.
    EXPECT_FALSE(mixer.sources[0].anchor) << "its ring was used up";
    // It gave frames 105 to 119 and keeps the other 85, which now begin at the new position.
    EXPECT_EQ(mixer.sources[1].anchor, 120u);
    ASSERT_EQ(mixer.click_sounds.size(), 1u) << "the click ending at or before the target is gone";
    EXPECT_EQ(mixer.click_sounds[0].start, 115u);
    EXPECT_TRUE(mix_audio(mixer, 120).empty()) << "the same target twice gives nothing";
    // A target behind the position gives nothing either.
    EXPECT_TRUE(mix_audio(mixer, 110).empty());
}

TEST(Mix, SixteenBitConversion) {
    // Sums are limited to ±1 before scaling by 32767, so -32768 is never reached. Half scale is
    // 16383.5 and is cut towards zero on both sides, giving 16383 and -16383.
    struct Case {
        float sum;
        std::int16_t pcm;
    } cases[] = {{1.5f, 32767}, {-1.0f, -32767}, {-3.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {0.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sum);
        AudioMixer mixer;
        mixer.sources.push_back(bare_source());
        place_packet(mixer.sources[0], 0, std::vector<float>{c.sum, c.sum});
        auto pcm = mix_audio(mixer, 1);
        // One frame is two channels of two bytes.
        ASSERT_EQ(pcm.size(), 4u);
        EXPECT_EQ(as_pcm16(pcm)[0], c.pcm);
        EXPECT_EQ(pcm[0], static_cast<std::uint8_t>(c.pcm & 0xff)) << "little-endian";
    }
}

TEST(ProcessAudio, MediaTimeFlagsAndCleaning) {
    Clock clock;
    // Times are in 100 ns units: 1,000,000 units after this start is 0.1 s, which is frame 4800.
    clock_start(clock, 1'000'000'000);
    auto system_on = flag(false);
    auto mic_on = flag(true), noise_on = flag(true), level_on = flag(false);
    AudioMixer mixer;
    add_system_source(mixer, AudioCapture::fed_by_hand(), system_on);
    // An empty result means the capture was taken; a refused one comes back to the caller.
    ASSERT_FALSE(add_audio_source(mixer, AudioCapture::fed_by_hand(), {mic_on, noise_on, level_on}));
    EXPECT_TRUE(add_audio_source(mixer, AudioCapture::fed_by_hand(), {mic_on, noise_on, level_on}))
        << "a second microphone is handed back";
    ASSERT_EQ(mixer.sources.size(), 2u);

    // These references point into the vector, so no source may be added while they are in use.
    auto& system = mixer.sources[0];
    auto& mic = mixer.sources[1];
    // Before the start: dropped, yet the microphone's noise removal has seen it.
    system.capture.append({constant(0.3f, 2 * 480), 999'000'000});
    mic.capture.append({constant(0.3f, 2 * 300), 999'000'000});
    process_audio(mixer, clock);
    EXPECT_FALSE(system.anchor);
    EXPECT_FALSE(mic.anchor);
    EXPECT_EQ(mic.processing->input.size(), 300u) << "300 mono samples wait for a whole frame";

    // 0.1 s after the start: frame 4800. The muted system sound keeps its place in silence.
    std::vector<float> stereo;
    for (int i = 0; i < 960; ++i) {
        // Left and right differ, so the equal channels checked later can only come from the mono
        // mix.
        stereo.push_back(0.4f * std::sin(i * 0.05f));
        stereo.push_back(-0.1f * std::sin(i * 0.07f));
    }
    system.capture.append({stereo, 1'001'000'000});
    mic.capture.append({stereo, 1'001'000'000});
    process_audio(mixer, clock);
    ASSERT_EQ(system.anchor, 4800u);
    ASSERT_EQ(system.ring.size(), stereo.size());
    for (float s : system.ring)
        ASSERT_EQ(s, 0.0f);
    ASSERT_EQ(mic.anchor, 4800u);
    for (std::size_t i = 0; i < mic.ring.size(); i += 2)
        ASSERT_EQ(mic.ring[i], mic.ring[i + 1]) << "noise removal makes the microphone mono";

    // Inside a pause: dropped.
    clock_pause(clock, 1'002'000'000);
    system.capture.append({stereo, 1'003'000'000});
    process_audio(mixer, clock);
    EXPECT_EQ(system.ring.size(), stereo.size());

    reset_audio(mixer);
    EXPECT_FALSE(system.anchor);
    EXPECT_TRUE(mic.ring.empty());
    EXPECT_EQ(mixer.position, 0u);
    // 300 samples waited from the dropped packet and 960 more came: 1260 is two whole frames of
    // 480 with 300 left. The reset empties the ring but not this remainder.
    EXPECT_EQ(mic.processing->input.size(), (300u + 960u) % 480u) << "cleaning state is kept";
}

TEST(NoiseRemoval, DelaysByOneFrameAndWritesBothChannels) {
    MicProcessing mic;
    // One frame of silence queued in advance lets a call return as many samples as it was given.
    // Here 1000 go in and only 960 make whole frames, but 480 + 960 = 1440 are ready.
    mic.output.assign(480, 0.0f);
    // A stand-in suppressor that passes sound through, so the plumbing shows.
    struct Pass final : vexlo::platform::audio::NoiseSuppressor {
        // The frame is processed in place, so an empty body leaves it as it was.
        void process(std::span<float, 480>) override {}
    };
    mic.suppressor = std::make_unique<Pass>();
    std::vector<float> stereo;
    for (int i = 0; i < 1000; ++i) {
        stereo.push_back(i / 2000.0f);
        stereo.push_back(i / 2000.0f + 0.001f);
    }
    // Kept because the call overwrites its argument with the result.
    auto in = stereo;
    remove_noise(mic, stereo);
    for (int i = 0; i < 1000; ++i) {
        SCOPED_TRACE(i);
        // Each output is the mean of the two channels 480 frames earlier: frame 480 gets (0 +
        // 0.001) / 2 = 0.0005 from input frame 0.
        const float want = i < 480 ? 0.0f : (in[2 * (i - 480)] + in[2 * (i - 480) + 1]) * 0.5f;
        ASSERT_NEAR(stereo[2 * i], want, 1e-6);
        ASSERT_EQ(stereo[2 * i], stereo[2 * i + 1]);
    }
    // The 40 samples beyond two whole frames wait for the next call.
    EXPECT_EQ(mic.input.size(), 1000u - 960u);
}
