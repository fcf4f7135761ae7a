// Sound capture and the microphones against the real sound server that scripts/test starts:
// a null sink "speakers" (the default) and a sine source "testmic" at 440 Hz (not a monitor).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "base/thread.hpp"
#include "engine/audio_capture.hpp"
#include "engine/mics.hpp"
#include "pulse_support.hpp"
#include "thread_watch.hpp"

using namespace vexlo::engine;
using namespace std::chrono_literals;

namespace {

// A capture opened, however long the sound server takes. The program gives a start 3 s, and the
// test's server shares the test's busy cores, so a start given up on is tried again; those given
// up on have ended by the time this returns, so a thread found by name is the opened one's.
template <typename Open> auto opened(Open open) -> decltype(open()) {
    decltype(open()) capture;
    vexlo::test::eventually([&] { return (capture = open()).has_value(); });
    EXPECT_TRUE(vexlo::test::eventually([] { return vexlo::reap_parked_threads() == 0; }))
        << "a capture given up on never ended";
    return capture;
}

// At least `frames` frames, waiting up to a minute: the sine source posts its sound in blocks of
// up to 2 s, and a stream that joins while another reads it waits for the next block.
std::vector<float> collect(AudioCapture& capture, std::size_t frames) {
    std::vector<float> out;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (out.size() < 2 * frames && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
        for (auto& p : capture.take_packets())
            out.insert(out.end(), p.samples.begin(), p.samples.end());
    }
    return out;
}

std::vector<float> sine(double hz, double seconds, float amplitude) {
    std::vector<float> out;
    const auto frames = static_cast<std::size_t>(seconds * 48'000);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v =
            static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48'000));
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// The stretch of `stereo` where it is louder than `level`.
std::vector<float> loud_part(const std::vector<float>& stereo, float level) {
    std::size_t first = stereo.size(), last = 0;
    for (std::size_t i = 0; i < stereo.size(); ++i)
        if (std::fabs(stereo[i]) > level) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last)
        return {};
    first -= first % 2;
    return {stereo.begin() + static_cast<std::ptrdiff_t>(first),
            stereo.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Whether `thread` slept at most once while `reference`, a capture thread that reads, came round
// its loop `rounds` times: a measure of time that a busy machine stretches for both alike.
bool slept_at_most_once_over(pid_t thread, pid_t reference, long rounds) {
    const long before = vexlo::test::context_switches(thread);
    const long reference_before = vexlo::test::context_switches(reference);
    EXPECT_TRUE(vexlo::test::eventually(
        [&] { return vexlo::test::context_switches(reference) >= reference_before + rounds; }));
    return vexlo::test::context_switches(thread) - before <= 1;
}

} // namespace

TEST(AudioCapture, LoopbackHearsA440HzTonePlayedIntoTheSpeakers) {
    auto loopback = opened([] { return open_audio_capture(AudioKind::SystemSound, std::nullopt); });
    ASSERT_TRUE(loopback);
    const auto played_at = vexlo::test::play("", sine(440, 1.0, 0.5f));
    ASSERT_GT(played_at, 0);
    // The tone has been played; the capture hands it over once it has come round, and has
    // passed it once quiet follows it.
    std::vector<AudioPacket> packets;
    std::vector<float> heard;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        for (auto& p : loopback->take_packets()) {
            heard.insert(heard.end(), p.samples.begin(), p.samples.end());
            packets.push_back(std::move(p));
        }
        const auto tone = loud_part(heard, 0.1f);
        if (tone.size() > 2u * 48'000 / 2 && heard.size() > tone.size() + 2u * 4'800)
            break;
    }
    ASSERT_FALSE(packets.empty());
    std::vector<float> all;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].samples.size() % 2, 0u);
        // Never back: a packet whose measure came late by a busy moment may be stamped at the
        // time of the one before (the mixer drops what overlaps), never before it.
        if (i > 0) {
            EXPECT_GE(packets[i].time, packets[i - 1].time) << "stamps never go back";
        }
        all.insert(all.end(), packets[i].samples.begin(), packets[i].samples.end());
    }
    auto tone = loud_part(all, 0.1f);
    ASSERT_GT(tone.size(), 2u * 48'000 / 2) << "at least half a second of the tone";
    EXPECT_NEAR(vexlo::test::frequency_hz(tone), 440.0, 2.0);
}

// A paused take lets its captures rest: a resting capture keeps nothing, and once woken it hands
// the stream over from before the instant it was woken, with no hole the mixer would fill.
TEST(AudioCapture, ARestingCaptureReadsNothingAndGoesOnWithoutAHole) {
    auto loopback = opened([] { return open_audio_capture(AudioKind::SystemSound, std::nullopt); });
    ASSERT_TRUE(loopback);
    ASSERT_FALSE(collect(*loopback, 4'800).empty());
    const pid_t thread = vexlo::test::thread_named("audio-loopback");
    ASSERT_GT(thread, 0);
    // A running capture beside it is the clock: it reads 50 times a second.
    auto mic = opened([] { return open_mic(std::nullopt); });
    ASSERT_TRUE(mic);
    const pid_t reading = vexlo::test::thread_named("audio-mic");
    ASSERT_GT(reading, 0);
    loopback->rest(true);
    // Asleep once a stretch of the reader's rounds passes without it waking more than once; what
    // came before the rest is taken then.
    ASSERT_TRUE(vexlo::test::eventually([&] { return slept_at_most_once_over(thread, reading, 10); }))
        << "the resting thread never went to sleep";
    (void)loopback->take_packets();
    EXPECT_TRUE(slept_at_most_once_over(thread, reading, 25)) << "a resting thread sleeps";
    EXPECT_TRUE(loopback->take_packets().empty()) << "nothing is kept while resting";

    const Instant woken = clock_now();
    loopback->rest(false);
    std::vector<AudioPacket> packets;
    Instant end = 0;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         end < woken + 5'000'000 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        for (auto& p : loopback->take_packets()) {
            end = p.time + static_cast<Instant>(p.samples.size() / 2) * 10'000'000 / 48'000;
            packets.push_back(std::move(p));
        }
    }
    ASSERT_FALSE(packets.empty());
    EXPECT_GE(packets.front().time, woken - 50'000) << "nothing from the rest comes after it";
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const Instant expected =
            packets[i - 1].time +
            static_cast<Instant>(packets[i - 1].samples.size() / 2) * 10'000'000 / 48'000;
        EXPECT_LE(packets[i].time - expected, 200'000) << "a hole of over 20 ms after packet " << i;
    }
}

// A take's end asks the reading thread to catch up with the server: the thread answers after
// its next read, also from its pause between reads, and a resting thread isn't waited for.
TEST(AudioCapture, ACatchUpIsAnsweredByTheNextReadAndNotWaitedForWhileResting) {
    auto loopback = opened([] { return open_audio_capture(AudioKind::SystemSound, std::nullopt); });
    ASSERT_TRUE(loopback);
    ASSERT_FALSE(collect(*loopback, 4'800).empty());
    for (bool resting : {false, true}) {
        SCOPED_TRACE(resting ? "resting" : "running");
        loopback->rest(resting);
        const auto asked = std::chrono::steady_clock::now();
        loopback->catch_up(60s);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "the ask waited out its limit";
    }
}

TEST(AudioCapture, MicThreadHearsTheTestMicrophone) {
    auto mic = opened([] { return open_mic(std::nullopt); });
    ASSERT_TRUE(mic);
    auto heard = collect(*mic, 24'000);
    ASSERT_GE(heard.size(), 2u * 24'000);
    EXPECT_NEAR(vexlo::test::frequency_hz(heard), 440.0, 2.0);
}

TEST(AudioCapture, AMonitorIsNeverOpenedAsTheMicrophone) {
    EXPECT_FALSE(open_audio_capture(AudioKind::Microphone, "speakers.monitor"));
    EXPECT_FALSE(open_audio_capture(AudioKind::Microphone, "no-such-microphone"));
    // open_mic falls back to the default microphone, the sine source.
    for (const char* chosen : {"speakers.monitor", "no-such-microphone"}) {
        SCOPED_TRACE(chosen);
        auto mic = open_mic(std::string(chosen));
        ASSERT_TRUE(mic);
        EXPECT_NEAR(vexlo::test::frequency_hz(collect(*mic, 24'000)), 440.0, 2.0);
    }
}

TEST(Microphones, ListHasTheTestMicrophoneFirstAndNoMonitor) {
    auto list = list_mics();
    ASSERT_EQ(list.default_id, "testmic");
    ASSERT_FALSE(list.mics.empty());
    EXPECT_EQ(list.mics.front().id, "testmic");
    for (const auto& m : list.mics) {
        SCOPED_TRACE(m.id);
        EXPECT_EQ(m.id.find(".monitor"), std::string::npos);
        EXPECT_FALSE(m.name.empty());
        ASSERT_TRUE(m.volume);
        EXPECT_GE(*m.volume, 0.0f);
        EXPECT_LE(*m.volume, 1.0f);
    }
    EXPECT_TRUE(has_default_mic());
    const auto json = mics_json(list);
    EXPECT_EQ(json["default"], "testmic");
    EXPECT_EQ(json["mics"][0]["id"], "testmic");
    EXPECT_TRUE(json["mics"][0]["volume"].is_number());
}

TEST(Microphones, AnswerPutsTheDefaultFirstAndNullsUnknownVolumes) {
    MicList list{{{"a", "A", 0.5f}, {"b", "", std::nullopt}, {"c", "C", NAN}, {"d", "D", 1.0f}}, "c"};
    put_default_first(list);
    const auto json = mics_json(list);
    ASSERT_EQ(json["mics"].size(), 4u);
    const char* order[] = {"c", "a", "b", "d"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(json["mics"][i]["id"], order[i]);
    EXPECT_TRUE(json["mics"][0]["volume"].is_null()) << "not finite";
    EXPECT_TRUE(json["mics"][2]["volume"].is_null()) << "unknown";
    EXPECT_EQ(json["mics"][2]["name"], "");
    EXPECT_EQ(json["default"], "c");
    EXPECT_TRUE(mics_json(MicList{})["default"].is_null());
}

TEST(Microphones, MeterSendsPeaksAndASecondStartEndsTheFirst) {
    struct Levels {
        std::mutex lock;
        std::vector<double> seen;
        std::size_t count() {
            std::scoped_lock l(lock);
            return seen.size();
        }
    };
    auto first = std::make_shared<Levels>(), second = std::make_shared<Levels>();
    auto sink = [](std::shared_ptr<Levels> levels) {
        return [levels](double level) {
            std::scoped_lock l(levels->lock);
            levels->seen.push_back(level);
        };
    };
    start_mic_meter(std::nullopt, sink(first));
    // The sine source posts its sound in blocks of up to 2 s, so most 60 ms windows are empty
    // (level 0); wait for one with sound.
    const auto heard = [&] {
        std::scoped_lock l(first->lock);
        return std::any_of(first->seen.begin(), first->seen.end(), [](double v) { return v > 0; });
    };
    for (int i = 0; i < 1200 && (!heard() || first->count() < 4); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(first->count(), 4u);
    {
        std::scoped_lock l(first->lock);
        const auto [low, high] = std::minmax_element(first->seen.begin(), first->seen.end());
        EXPECT_GE(*low, 0.0);
        EXPECT_GT(*high, 0.0) << "the sine source is heard";
        EXPECT_LE(*high, 1.0);
    }
    // The meters are parked threads, joined once they have ended.
    start_mic_meter(std::nullopt, sink(second));
    EXPECT_TRUE(vexlo::test::eventually([] { return vexlo::reap_parked_threads() == 1; }))
        << "the first meter has ended";
    const auto first_after = first->count();
    EXPECT_TRUE(vexlo::test::eventually([&] { return second->count() >= 4; }));
    EXPECT_EQ(first->count(), first_after) << "the first meter sends no more";
    stop_mic_meter();
    EXPECT_TRUE(vexlo::test::eventually([] { return vexlo::reap_parked_threads() == 0; })) << "stopped";
}

TEST(Microphones, VolumeArgument) {
    // Anything but a number counts as full volume, as "Turn up" sends it.
    struct Case {
        const char* name;
        std::optional<nlohmann::json> arg;
        float value;
    } cases[] = {
        {"a fraction", nlohmann::json(0.25), 0.25f}, {"above one", nlohmann::json(1.7), 1.0f},
        {"below zero", nlohmann::json(-0.2), 0.0f},  {"an integer", nlohmann::json(1), 1.0f},
        {"zero", nlohmann::json(0), 0.0f},           {"a string", nlohmann::json("0.5"), 1.0f},
        {"null", nlohmann::json(nullptr), 1.0f},     {"nothing", std::nullopt, 1.0f},
        {"a boolean", nlohmann::json(false), 1.0f},  {"not a number", nlohmann::json(std::nan("")), 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(mic_volume_arg(c.arg), c.value);
    }
}

TEST(Microphones, VolumeChangesEndAtTheLastValueAsked) {
    auto volume_of_testmic = [] {
        for (const auto& m : list_mics().mics)
            if (m.id == "testmic")
                return m.volume.value_or(-1.0f);
        return -2.0f;
    };
    for (int i = 0; i <= 40; ++i)
        set_mic_volume(std::string("testmic"), static_cast<float>(i) / 40.0f);
    set_mic_volume(std::string("testmic"), 0.42f);
    flush_mic_volume();
    EXPECT_NEAR(volume_of_testmic(), 0.42f, 0.001f);
    set_mic_volume(std::nullopt, 1.0f); // "Turn up" on the default microphone
    flush_mic_volume();
    EXPECT_NEAR(volume_of_testmic(), 1.0f, 0.001f);
}
