// Sound tests that need a sound server of their own: one with only speakers (no microphone at
// all), and one whose microphone the test can feed (a remap of a second null sink's monitor,
// which is a real source, not a monitor) to check where both inputs land on the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/thread.hpp"
#include "engine/audio_capture.hpp"
#include "engine/audio_mix.hpp"
#include "engine/mics.hpp"
#include "pulse_support.hpp"
#include "thread_watch.hpp"

using namespace vexlo::engine;
using namespace std::chrono_literals;

namespace {

// A take's mixer: the system sound, then the microphone, both heard, the microphone not cleaned.
AudioMixer take_mixer(AudioCapture loopback, AudioCapture mic) {
    auto on = std::make_shared<std::atomic<bool>>(true), off = std::make_shared<std::atomic<bool>>(false);
    AudioMixer mixer;
    add_system_source(mixer, std::move(loopback), on);
    EXPECT_FALSE(add_audio_source(mixer, std::move(mic), {on, off, off})) << "the microphone is added";
    return mixer;
}

} // namespace

TEST(NoMicrophone, OnlySpeakersMeansNoMicrophoneAnywhere) {
    vexlo::test::PrivatePulse pulse({"module-null-sink sink_name=speakers rate=48000"});
    ASSERT_TRUE(pulse.ready());
    EXPECT_FALSE(has_default_mic()) << "the speakers' monitor is the server's default source";
    auto list = list_mics();
    EXPECT_TRUE(list.mics.empty());
    EXPECT_FALSE(list.default_id);
    EXPECT_FALSE(open_mic(std::nullopt));
    EXPECT_FALSE(open_mic(std::string("speakers.monitor")));
    EXPECT_TRUE(open_audio_capture(AudioKind::SystemSound, std::nullopt)) << "the speakers are still heard";

    auto levels = std::make_shared<std::vector<double>>();
    auto lock = std::make_shared<std::mutex>();
    start_mic_meter(std::nullopt, [=](double level) {
        std::scoped_lock l(*lock);
        levels->push_back(level);
    });
    EXPECT_TRUE(vexlo::test::eventually([] { return vexlo::reap_parked_threads() == 0; }))
        << "the meter ended";
    std::scoped_lock l(*lock);
    EXPECT_EQ(*levels, std::vector<double>{-1.0}) << "one -1.0 and the meter ends";
}

namespace {

// Plays a burst into the speakers and another into the microphone, mixes as the pump does, and
// checks that each lands where it was played. With `paused_first` the take is paused before
// they play, its captures resting as in a paused take, and goes on again: the sound after a
// pause is placed as well as before it.
void bursts_land_where_they_were_played(bool paused_first) {
    // The sinks don't rewind: a null sink that rewinds for a new player re-renders time its
    // monitor has already delivered, and the player's own timing no longer says when its sound
    // reached the monitor.
    vexlo::test::PrivatePulse pulse({"module-null-sink sink_name=speakers rate=48000 norewinds=1",
                                     "module-null-sink sink_name=micfeed rate=48000 norewinds=1",
                                     "module-remap-source source_name=feedmic master=micfeed.monitor"});
    ASSERT_TRUE(pulse.ready());
    auto loopback = open_audio_capture(AudioKind::SystemSound, std::nullopt);
    auto mic = open_mic(std::string("feedmic"));
    ASSERT_TRUE(loopback);
    ASSERT_TRUE(mic);

    // A null sink that has idled has rendered up to 2 s ahead; once streams ask for short
    // latency it goes quiet until that time has passed. Let it catch up before the clock starts.
    ASSERT_TRUE(vexlo::test::wait_for_sinks_to_catch_up(60s));

    AudioMixer mixer = take_mixer(std::move(*loopback), std::move(*mic));
    Clock clock;
    clock_start(clock, clock_now());
    if (paused_first) {
        std::this_thread::sleep_for(300ms);
        clock_pause(clock, clock_now());
        rest_sources(mixer, true);
        for (int pass = 0; pass < 4; ++pass) { // a paused pump's passes
            std::this_thread::sleep_for(500ms);
            process_audio(mixer, clock);
        }
        clock_resume(clock, clock_now());
        rest_sources(mixer, false);
    }

    // Each player: silence, a 100 ms burst of noise, silence. The bursts differ and don't overlap.
    auto with_burst = [](std::size_t lead_frames, const std::vector<float>& burst) {
        std::vector<float> out(2 * lead_frames, 0.0f);
        out.insert(out.end(), burst.begin(), burst.end());
        out.insert(out.end(), 2 * 24'000, 0.0f);
        return out;
    };
    const auto burst_a = vexlo::test::noise_burst(1, 4800, 0.3f);
    const auto burst_b = vexlo::test::noise_burst(2, 4800, 0.3f);
    const std::size_t lead_a = 14'400, lead_b = 38'400; // 300 ms, 800 ms
    vexlo::test::Played played_a, played_b;
    std::atomic<int> playing = 2;
    std::thread player_a([&] {
        played_a = vexlo::test::play_timed("speakers", with_burst(lead_a, burst_a));
        --playing;
    });
    std::thread player_b([&] {
        played_b = vexlo::test::play_timed("micfeed", with_burst(lead_b, burst_b));
        --playing;
    });

    // The pump's work: process every 15 ms, mix up to 0.2 s behind the clock.
    std::vector<float> mixed;
    auto mix_to = [&](std::int64_t frame) {
        auto pcm = mix_audio(mixer, static_cast<std::uint64_t>(std::max<std::int64_t>(frame, 0)));
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
            mixed.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8) / 32767.0f);
    };
    // Until both players are done and the mix has had time to pass their bursts; a busy
    // machine only makes that later.
    const auto until = std::chrono::steady_clock::now() + 2500ms, hang = until + 60s;
    while ((std::chrono::steady_clock::now() < until || playing > 0) &&
           std::chrono::steady_clock::now() < hang) {
        process_audio(mixer, clock);
        const auto mt = clock_elapsed(clock, clock_now());
        if (mt > 2'000'000)
            mix_to(audio_frame_at(mt - 2'000'000));
        std::this_thread::sleep_for(15ms);
    }
    player_a.join();
    player_b.join();
    process_audio(mixer, clock);
    mix_to(audio_frame_at(clock_elapsed(clock, clock_now())));
    ASSERT_GT(played_a.heard, 0);
    ASSERT_GT(played_b.taken, 0);

    // The speakers' monitor is timed by the server to the frame, so a running take places its
    // sound within 5 ms. The microphone, a remap of a null sink's monitor, has the sound when the
    // sink takes it, ahead of playing it (further ahead on a busy machine), and nothing tells the
    // remap how far: its sound is expected where the sink took it, give or take what the sink
    // takes at once; on a loaded 2-core machine that spread both ways, as much with a pause as
    // without, up to 20 ms: within 30 ms. A sink that idled through a pause is told less exactly
    // by the server: within 20 ms.
    const std::int64_t exact = 240, loose = 960, remap = 1440;
    struct Check {
        const char* name;
        std::int64_t played;
        std::size_t lead;
        const std::vector<float>& burst;
        std::int64_t within;
    } checks[] = {{"system sound", played_a.heard, lead_a, burst_a, paused_first ? loose : exact},
                  {"microphone", played_b.taken, lead_b, burst_b, remap}};
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        // The burst's own instant, not the sound's first frame: on a busy machine the server's
        // report can place that first frame a little before the clock started, where no media
        // time is.
        const std::int64_t lead_100ns = static_cast<std::int64_t>(c.lead) * 10'000'000 / 48'000;
        auto mt = media_time(clock, c.played + lead_100ns);
        ASSERT_TRUE(mt);
        const std::int64_t expected = audio_frame_at(*mt);
        const std::int64_t found = vexlo::test::best_lag(mixed, c.burst, expected - 9'600, expected + 9'600);
        EXPECT_LE(std::llabs(found - expected), c.within)
            << "found at frame " << found << ", expected " << expected;
    }
}

} // namespace

TEST(Mixing, SystemSoundAndMicrophoneLandWhereTheyWerePlayed) {
    bursts_land_where_they_were_played(false);
}

TEST(Mixing, AfterAPauseSystemSoundAndMicrophoneStillLandWhereTheyWerePlayed) {
    bursts_land_where_they_were_played(true);
}

// Sound that goes away mid-take ends its captures; the mixer says what ended and why, once, and
// the sound track goes on: a microphone unloaded (as when it is unplugged) leaves the system
// sound, the sound server killed leaves nothing, told as the whole sound once its last stream ends.
TEST(Mixing, SoundThatGoesAwayIsToldOnce) {
    struct Case {
        const char* name;
        bool kill_server;
        SoundLoss told;
    } cases[] = {{"the microphone unplugged", false, SoundLoss::Microphone},
                 {"the sound server gone", true, SoundLoss::All}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<vexlo::test::PrivatePulse> pulse;
        pulse.emplace(std::vector<std::string>{"module-null-sink sink_name=speakers rate=48000",
                                               "module-sine-source source_name=vanishing"});
        ASSERT_TRUE(pulse->ready());
        auto loopback = open_audio_capture(AudioKind::SystemSound, std::nullopt);
        auto mic = open_mic(std::string("vanishing"));
        ASSERT_TRUE(loopback);
        ASSERT_TRUE(mic);
        AudioMixer mixer = take_mixer(std::move(*loopback), std::move(*mic));
        Clock clock;
        clock_start(clock, clock_now());

        // The pump's passes, 15 ms apart: counted, as a busy machine may take longer over them.
        auto passes = [&](int count) {
            std::vector<SoundEnded> told;
            for (int pass = 0; pass < count; ++pass, std::this_thread::sleep_for(15ms))
                if (auto ended = process_audio(mixer, clock))
                    told.push_back(*ended);
            return told;
        };
        EXPECT_TRUE(passes(20).empty()) << "running sound tells nothing";
        if (c.kill_server)
            pulse.reset();
        else
            ASSERT_EQ(std::system("pactl unload-module module-sine-source"), 0);
        // Told as soon as the server lets the streams know, then watched a while for a repeat.
        std::vector<SoundEnded> told;
        for (const auto hang = std::chrono::steady_clock::now() + 60s;
             (told.empty() || told.back().what != c.told) && std::chrono::steady_clock::now() < hang;
             std::this_thread::sleep_for(15ms))
            if (auto ended = process_audio(mixer, clock))
                told.push_back(*ended);
        for (auto& more : passes(30))
            told.push_back(more);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().what, c.told);
        EXPECT_FALSE(told.back().why.empty());
        EXPECT_EQ(
            std::count_if(told.begin(), told.end(), [&](const SoundEnded& e) { return e.what == c.told; }),
            1);
        EXPECT_FALSE(mix_audio(mixer, audio_frame_at(clock_elapsed(clock, clock_now()))).empty())
            << "the sound track goes on";
    }
}
