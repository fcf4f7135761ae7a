// Finishing sessions, the watchdog giving up one whose encoder hangs, and what such a session
// still answers.
#include <future>
#include <gtest/gtest.h>
#include <numeric>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/thread.hpp"
#include "engine/pump.hpp"
#include "engine/session.hpp"
#include "engine/watchdog.hpp"
#include "media_check.hpp"
#include "thread_watch.hpp"

namespace vexlo::engine {
namespace {

namespace fs = std::filesystem;

class FakeCapture : public CaptureObjects {
  public:
    explicit FakeCapture(std::atomic<int>& closed) : m_closed(closed) {}
    void close() override { ++m_closed; }

  private:
    std::atomic<int>& m_closed;
};

// Keeps the pending picture the way the pump does, and mixes a tone as the session's sound.
class FakeMedia : public SessionMedia {
  public:
    test::Picture picture = test::moving(320, 240, 3);
    std::optional<MediaTime> pending;
    std::int64_t mixed = 0;
    std::atomic<int> released{0};

    Result<void> submit(SessionState& state, MediaTime t) {
        if (auto ok = extend_last_frame(state, t); !ok)
            return ok;
        pending = t;
        state.last_written = t;
        return {};
    }
    Result<void> extend_last_frame(SessionState& state, MediaTime end) override {
        auto at = std::exchange(pending, std::nullopt);
        if (!at || !state.encoder)
            return {};
        return write_video_frame(*state.encoder, picture.view(), *at, *at < end ? end - *at : 333'333);
    }
    std::vector<std::uint8_t> mix_audio_until(SessionState&, std::int64_t end_frame) override {
        auto from = std::exchange(mixed, std::max(mixed, end_frame));
        return test::tone(static_cast<std::uint64_t>(from), static_cast<std::size_t>(mixed - from));
    }
    void release_inputs() override { ++released; }
};

// Never returns from a picture until released: a graphics driver that hangs.
class HangingBackend : public EncoderBackend {
  public:
    HangingBackend(std::shared_future<void> release, std::promise<void>* entered)
        : m_release(std::move(release)), m_entered(entered) {}
    Result<void> write_video(const PixelView&, MediaTime, MediaTime) override {
        if (m_entered)
            std::exchange(m_entered, nullptr)->set_value();
        m_release.wait();
        return {};
    }
    Result<void> write_audio(std::span<const std::uint8_t>, MediaTime, MediaTime) override { return {}; }
    Result<void> finish() override { return {}; }

  private:
    std::shared_future<void> m_release;
    std::promise<void>* m_entered;
};

// A pump that beats every 15 ms and runs `tick` under the session lock.
void start_pump(SessionParts& parts, std::function<void(SessionState&)> tick) {
    parts.pump = start_thread("test-pump", [beat = parts.heartbeat, shared = parts.shared,
                                            ended = parts.pump_ended, tick](std::stop_token stop) {
        while (!stop.stop_requested()) {
            beat->store(clock_now());
            {
                std::scoped_lock hold(shared->lock);
                tick(shared->state);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        ended->store(true);
    });
}

// A session's parts, kept at hand until session() puts them together.
struct Session {
    SessionParts parts;
    std::shared_ptr<SharedSession> shared = parts.shared;
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
    std::atomic<int> closed{0};

    Session() {
        parts.media = media;
        parts.capture = std::make_unique<FakeCapture>(closed);
    }
    SessionState& state() { return shared->state; }
    CaptureSession session() { return CaptureSession(std::move(parts)); }
};

TEST(FinishSession, PausedRecordingEndsAtThePauseWithItsSound) {
    auto path = test::scratch_dir("finish-paused") / "paused.mp4";
    Session s;
    auto& state = s.state();
    // Wired to the heartbeat as the pump opens it: a busy machine's slow encoder is no hang.
    auto encoder = open_encoder(path, encoder_config({320, 240}, {}, FileSize::Balanced, 10, false, true), 0,
                                encoder_beat(state));
    ASSERT_TRUE(encoder) << encoder.error();
    state.output_path = path;
    state.encoder.emplace(std::move(*encoder));
    // Begun 5 s ago, paused for 1 s, paused again 1 s ago: 3 s were recorded.
    Instant now = clock_now();
    state.clock = Clock{now - 50'000'000, now - 10'000'000, {{now - 40'000'000, now - 30'000'000}}};
    state.phase = SessionPhase::Paused;
    for (int k = 0; k < 28; ++k)
        ASSERT_TRUE(s.media->submit(state, k * 1'000'000));
    start_pump(s.parts, [](SessionState&) {});

    auto kept = s.session().finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, 30'000'000);
    EXPECT_EQ(s.closed, 1);
    EXPECT_EQ(s.media->released, 1);
    EXPECT_EQ(s.media->mixed, 144'000);

    auto durations = test::fragment_sample_durations(path, 1);
    EXPECT_EQ(durations.size(), 28u);
    EXPECT_EQ(std::accumulate(durations.begin(), durations.end(), std::int64_t{0}), 30'000'000);
    auto decoded = test::decode_all(path);
    EXPECT_EQ(decoded.video_frames, 28);
    EXPECT_EQ(decoded.errors, 0);
    auto probe = test::ffprobe(path);
    ASSERT_EQ(probe["streams"].size(), 2u);
    EXPECT_NEAR(std::stod(probe["streams"][1].value("duration", "0")), 3.0, 0.03);
}

// Keeps what an encoder is handed, for the test to read after the encoder is gone.
struct Handed {
    std::vector<std::pair<MediaTime, MediaTime>> pictures; // time, duration
    std::vector<std::int16_t> sound;                       // interleaved stereo
};
class KeptBackend : public EncoderBackend {
  public:
    explicit KeptBackend(std::shared_ptr<Handed> handed) : m_handed(std::move(handed)) {}
    Result<void> write_video(const PixelView&, MediaTime time, MediaTime duration) override {
        m_handed->pictures.emplace_back(time, duration);
        return {};
    }
    Result<void> write_audio(std::span<const std::uint8_t> pcm, MediaTime, MediaTime) override {
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
            m_handed->sound.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8));
        return {};
    }
    Result<void> finish() override { return {}; }

  private:
    std::shared_ptr<Handed> m_handed;
};

// Begins a take of `s` whose encoder keeps what it is handed in `backend`: one still picture at
// 30 fps and the system sound, fed by hand.
void begin_kept(Session& s, const std::shared_ptr<Handed>& backend) {
    auto& state = s.state();
    state.encoder.emplace(std::make_unique<KeptBackend>(backend),
                          EncoderConfig{.input_width = 16, .input_height = 16, .audio = true});
    state.fps = 30;
    auto ring = create_frame_ring(16, 16);
    ASSERT_TRUE(ring) << ring.error();
    state.ring.emplace(std::move(*ring));
    state.last_frame = take_slot(*state.ring);
    state.ring->slots[*state.last_frame].own();
    add_system_source(state.mixer, AudioCapture::fed_by_hand(), std::make_shared<std::atomic<bool>>(true));
    s.parts.media = recorder_media(s.shared);
    std::scoped_lock hold(s.shared->lock);
    begin_capture(state, clock_now());
}

// The real pump on `s`, a pass every 10 ms.
void run_pump(Session& s) {
    s.parts.pump = start_thread("test-pump", [heartbeat = s.parts.heartbeat, shared = s.shared,
                                              ended = s.parts.pump_ended](std::stop_token stop) mutable {
        pump_thread_main(stop, heartbeat, std::move(shared), ended, std::chrono::milliseconds(10));
    });
}

// A take begun with the real pump running, its encoder keeping what it is handed.
struct PumpedTake {
    Session s;
    std::shared_ptr<Handed> backend = std::make_shared<Handed>();
    Instant begun = 0;
    std::optional<CaptureSession> session;

    void begin() {
        ASSERT_NO_FATAL_FAILURE(begin_kept(s, backend));
        begun = *s.state().clock.start;
        run_pump(s);
        session.emplace(s.session());
    }
};

// Whether the pump has come round twice since `after` (one whole pass after it), within a limit
// that only a hang reaches.
bool pump_passes(const CaptureSession& session, Instant after) {
    const auto beat_after = [&](Instant t) {
        for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             session.heartbeat() <= t && std::chrono::steady_clock::now() < limit;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return session.heartbeat();
    };
    return beat_after(beat_after(after)) > after;
}

// Stop's moment is the end of the take, however late it is finished: sound captured before it
// and read only afterwards is kept, sound from after it is not, and neither is the time between.
TEST(FinishSession, ATakeEndsAtStopWithTheSoundCapturedBeforeIt) {
    Session s;
    auto backend = std::make_shared<Handed>();
    ASSERT_NO_FATAL_FAILURE(begin_kept(s, backend));
    auto& state = s.state();
    const Instant begun = *state.clock.start;
    const Instant stop = begun + units_per_second; // 1 s in
    auto session = s.session();
    session.end_at(stop);

    // Read after Stop: 0.3 s played from 0.5 s in, 0.3 s from 0.9 s in (crossing Stop) and
    // 0.2 s from after it.
    const auto packet = [&](Instant at, double seconds, float value) {
        std::scoped_lock hold(s.shared->lock);
        state.mixer.sources[0].capture.append(
            {std::vector<float>(static_cast<std::size_t>(seconds * 48'000) * 2, value), at});
    };
    packet(begun + 5'000'000, 0.3, 0.25f);
    packet(begun + 9'000'000, 0.3, 0.5f);
    packet(stop + 1'000'000, 0.2, 0.75f);
    auto kept = std::move(session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, units_per_second);

    ASSERT_EQ(backend->pictures.size(), 1u);
    EXPECT_EQ(backend->pictures[0], std::make_pair(MediaTime{0}, MediaTime{units_per_second}));
    ASSERT_EQ(backend->sound.size(), 2u * 48'000) << "one second of sound";
    const auto level = [&](int frame) { return backend->sound[2 * static_cast<std::size_t>(frame)]; };
    EXPECT_EQ(level(12'000), 0);
    EXPECT_NEAR(level(24'000), 8'191, 1);
    EXPECT_NEAR(level(38'000), 8'191, 1);
    EXPECT_EQ(level(40'000), 0);
    EXPECT_NEAR(level(43'200), 16'383, 1);
    EXPECT_NEAR(level(47'999), 16'383, 1);
    for (auto sample : backend->sound)
        ASSERT_LT(sample, 20'000) << "sound from after Stop";
}

// A Stop that finds the session busy (a starved encoder holds it) does not wait for it, since
// it is called with the application's state lock held, and still ends the take at Stop's
// moment: the pump that gets the session first, before finish does, writes no picture or sound
// from after it, so the file's picture and sound both end at the length the take keeps.
TEST(FinishSession, AStopThatFindsTheSessionBusyEndsTheTakeThere) {
    PumpedTake t;
    ASSERT_NO_FATAL_FAILURE(t.begin());
    auto& [s, backend, begun, taken] = t;
    CaptureSession& session = *taken;

    // The session is busy when Stop comes, and free again as soon as Stop has left its moment:
    // a Stop that waited for it would get it.
    std::promise<void> held;
    std::jthread busy([&] {
        std::scoped_lock hold(s.shared->lock);
        held.set_value();
        while (!s.shared->any_asked.load())
            std::this_thread::yield();
    });
    held.get_future().wait();
    const Instant stop = clock_now();
    session.end_at(stop);
    busy.join();
    // The pump comes round at least once more, with the session free, before the take is finished.
    ASSERT_TRUE(pump_passes(session, clock_now())) << "the pump never came round";

    auto kept = std::move(session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, stop - begun);
    ASSERT_FALSE(backend->pictures.empty());
    for (const auto& [time, duration] : backend->pictures)
        EXPECT_LT(time, *kept) << "a picture from after Stop";
    const auto& [last_time, last_duration] = backend->pictures.back();
    EXPECT_EQ(last_time + last_duration, *kept) << "the picture ends at Stop";
    EXPECT_EQ(backend->sound.size(), 2u * static_cast<std::size_t>(audio_frame_at(*kept)))
        << "the sound ends at Stop";
}

// A Pause and a Resume that find the session busy (a starved encoder holds it) take effect at
// their presses all the same: the picture before the pause lasts up to its press, nothing from
// after it reaches the file until Resume, and the take is as long as the time before the pause's
// press and after the resume's.
TEST(FinishSession, APauseAndAResumeThatFindTheSessionBusyKeepTheirPresses) {
    PumpedTake t;
    ASSERT_NO_FATAL_FAILURE(t.begin());
    auto& [s, backend, begun, taken] = t;
    CaptureSession& session = *taken;
    // Presses `step` at an instant while another thread holds the session, held past the still
    // picture's repeat, which the pump owes once it gets the session.
    const auto press_while_busy = [&](const std::function<void(Instant)>& step) {
        std::promise<void> held, release;
        std::jthread busy([&] {
            std::scoped_lock hold(s.shared->lock);
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        const Instant at = clock_now();
        step(at);
        while (clock_now() - at <= still_repeat_100ns * 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release.set_value();
        return at;
    };

    const Instant paused = press_while_busy([&](Instant at) { session.pause(at); });
    // The pump has taken the session since, paused the take and sleeps until Resume.
    ASSERT_TRUE(test::eventually([&] { return s.shared->pump_resting.load(); }));
    const MediaTime paused_at = paused - begun;
    {
        std::scoped_lock hold(s.shared->lock);
        for (const auto& [time, duration] : backend->pictures) {
            EXPECT_LT(time, paused_at) << "a picture from after the press";
            EXPECT_LE(time + duration, paused_at) << "a picture lasting past the press";
        }
    }

    const Instant resumed = press_while_busy([&](Instant at) { session.resume(at); });
    ASSERT_TRUE(pump_passes(session, clock_now()));
    const Instant stop = clock_now();
    session.end_at(stop);
    auto kept = std::move(session).finish(Keep::File);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, paused_at + (stop - resumed)) << "the pause is cut out from press to press";
}

TEST(FinishSession, CasesThatKeepNothing) {
    struct Case {
        const char* name;
        Keep keep;
        SessionPhase phase;
        SessionMode mode;
        bool encoder;
        bool written;
        bool file_remains;
    } cases[] = {
        {"stopped during the countdown", Keep::File, SessionPhase::New, SessionMode::Recording, true, false,
         false},
        {"begun, nothing written", Keep::File, SessionPhase::Running, SessionMode::Recording, true, false,
         false},
        {"no encoder: the file is not touched", Keep::File, SessionPhase::Running, SessionMode::Recording,
         false, false, true},
        {"discarded recording", Keep::Nothing, SessionPhase::Running, SessionMode::Recording, true, true,
         false},
        {"discarded clips", Keep::Nothing, SessionPhase::Running, SessionMode::Clips, true, true, false},
    };
    auto dir = test::scratch_dir("finish-nothing");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        auto& state = s.state();
        state.output_path = dir / "out.mp4";
        state.phase = c.phase;
        state.mode = c.mode;
        clock_start(state.clock, clock_now() - 10'000'000);
        if (c.encoder) {
            auto encoder = open_encoder(
                state.output_path, encoder_config({320, 240}, {}, FileSize::Balanced, 10, false, true), 0);
            ASSERT_TRUE(encoder);
            state.encoder.emplace(std::move(*encoder));
        } else {
            test::write_file(state.output_path, "someone else's");
        }
        if (c.written) {
            ASSERT_TRUE(s.media->submit(state, 0));
        }
        std::vector<fs::path> segments;
        for (int i = 0; c.mode == SessionMode::Clips && i < 3; ++i) {
            segments.push_back(dir / ("seg-" + std::to_string(i) + ".mp4"));
            test::write_file(segments.back(), "segment");
            state.segments.push_back({std::nullopt, segments.back(), i * 10'000'000, i < 2});
        }

        auto kept = s.session().finish(c.keep);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(*kept, 0);
        EXPECT_EQ(fs::exists(dir / "out.mp4"), c.file_remains || c.mode == SessionMode::Clips);
        for (const auto& segment : segments)
            EXPECT_FALSE(fs::exists(segment));
        EXPECT_EQ(s.media->released, 1);
        fs::remove(dir / "out.mp4");
    }
}

// A disk that fills up mid-take, for real: under a file size limit the writes fail with EFBIG, as
// they fail with ENOSPC on a full disk. The encoder ends with the error, and finishing keeps the
// file and answers the length of picture that reached it, which is what a player finds there.
TEST(FinishSession, ADiskThatFillsUpMidTakeKeepsWhatReachedIt) {
    auto path = test::scratch_dir("finish-full") / "full.mp4";
    constexpr rlim_t limit_bytes = 1'500'000;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this child has the limit; it answers the kept length (0 on failure) and the error.
        ::close(report[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limit_bytes, limit_bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Session s;
        auto& state = s.state();
        auto [sender, receiver] = event_channel();
        state.events = sender;
        state.output_path = path;
        state.phase = SessionPhase::Running;
        auto encoder =
            open_encoder(path, encoder_config({320, 240}, {}, FileSize::Balanced, 30, false, true), 0);
        if (encoder)
            state.encoder.emplace(std::move(*encoder));
        for (int k = 0; k < 30 * 600 && state.phase == SessionPhase::Running; ++k) {
            s.media->picture = test::moving(320, 240, k);
            fail_capture(state, s.media->submit(state, k * 333'333));
        }
        auto event = receiver.receive_for(std::chrono::milliseconds(0));
        auto kept = s.session().finish(Keep::File);
        std::int64_t answer = kept ? *kept : 0;
        std::string error = event ? event->text : "";
        (void)!::write(report[1], &answer, sizeof answer);
        (void)!::write(report[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::int64_t kept = 0;
    std::string error;
    if (::read(report[0], &kept, sizeof kept) == sizeof kept) {
        char buffer[512];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
            error.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_LE(fs::file_size(path), limit_bytes);
    EXPECT_GT(kept, 30'000'000) << "seconds of picture reached the file before it filled up";
    // The last fragment is cut off where the disk filled up; what comes before it plays.
    auto decoded = test::decode_all(path);
    EXPECT_NEAR(decoded.last_video_s + 1.0 / 30, static_cast<double>(kept) / 1e7, 0.001)
        << "the length offered is the picture a player finds";
    EXPECT_NEAR(decoded.video_frames, static_cast<double>(kept) / 1e7 * 30, 1.0);
}

struct FakeHost : WatchdogHost {
    std::mutex lock;
    std::optional<CaptureSession> clips;
    std::optional<CaptureSession> recording;
    std::vector<std::pair<SessionKind, std::string>> abandoned;
    int publishes = 0;

    void with_sessions(const std::function<void(SessionSlots)>& look) override {
        std::scoped_lock hold(lock);
        look({clips, recording});
    }
    void session_abandoned(SessionKind kind, const std::string& error) override {
        abandoned.emplace_back(kind, error);
    }
    void publish() override { ++publishes; }
};

// A session whose pump is stuck inside the encoder, holding the session lock.
struct HungSession {
    Session s;
    std::promise<void> release;
    std::promise<void> entered;

    explicit HungSession(std::optional<std::uint32_t> adapter) {
        s.parts.adapter = adapter;
        s.state().encoder.emplace(std::make_unique<HangingBackend>(release.get_future().share(), &entered),
                                  EncoderConfig{.input_width = 2, .input_height = 2});
        auto picture = std::make_shared<test::Picture>(test::solid(2, 2, 0, 0, 0));
        start_pump(s.parts, [picture](SessionState& state) {
            if (state.encoder)
                (void)write_video_frame(*state.encoder, picture->view(), 0, 1);
        });
        entered.get_future().wait();
    }
    void unblock_and_reap() {
        release.set_value();
        for (int i = 0; i < 6000 && reap_parked_threads() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(reap_parked_threads(), 0u);
    }
};

AdapterLister fake_adapters() {
    return [] {
        return std::vector<AdapterInfo>{{"Other", 1, "Other|1|Fake + Other"},
                                        {"Fake", 0, "Fake|1|Fake + Other"}};
    };
}

TEST(Watchdog, HungRecordingIsAbandonedAndItsAdapterMarkedBad) {
    test::ScopedDataFolder folder("watchdog-hung");
    fs::create_directories(folder.data());
    auto tests = folder.data() / "gpu-tests.txt";
    test::write_file(tests, "ok|Fake|1|Fake + Other\nok|Other|1|Fake + Other\nbad|Old|1|x");

    auto failed_before = failed_gpus();
    HungSession hung(0);
    auto* media = hung.s.media.get();
    FakeHost host;
    host.recording.emplace(hung.s.session());
    Instant beat = host.recording->heartbeat();

    // The heartbeat stops moving once the pump is stuck; exactly 6 s old is still alive.
    EXPECT_EQ(watchdog_pass(host, beat + heartbeat_limit, fake_adapters()), std::nullopt);
    EXPECT_TRUE(host.recording);
    EXPECT_EQ(watchdog_pass(host, beat + heartbeat_limit + 1, fake_adapters()), SessionKind::Recording);
    EXPECT_FALSE(host.recording);
    ASSERT_EQ(host.abandoned.size(), 1u);
    EXPECT_EQ(host.abandoned[0],
              std::make_pair(SessionKind::Recording, std::string(recording_abandoned_error)));
    EXPECT_EQ(host.publishes, 1) << "a pass that takes nothing out publishes nothing";

    failed_before.push_back(0);
    EXPECT_EQ(failed_gpus(), failed_before);
    EXPECT_EQ(test::read_file(tests), "bad|Fake|1|Fake + Other\nok|Other|1|Fake + Other\nbad|Old|1|x");
    EXPECT_EQ(hung.s.closed, 1);
    EXPECT_EQ(media->released, 1); // no microphone left open, no sound piling up
    hung.unblock_and_reap();
}

// A card's encoder starved by a busy machine keeps the pump waiting (here there is none at all),
// but each picture it takes shows that it works: only one that takes none for 6 s is given up.
// (The pictures here go to x264, standing in for a card's encoder.)
TEST(Watchdog, AStarvedEncoderThatStillTakesPicturesIsKept) {
    test::ScopedDataFolder folder("watchdog-starved");
    auto path = test::scratch_dir("watchdog-starved") / "starved.mp4";
    Session s;
    s.parts.adapter = 0;
    auto& st = s.state();
    st.output_path = path;
    st.fps = 30;
    auto ring = create_frame_ring(320, 240);
    ASSERT_TRUE(ring) << ring.error();
    st.ring.emplace(std::move(*ring));
    {
        std::scoped_lock hold(s.shared->lock);
        ASSERT_TRUE(ensure_encoder(st));
    }
    FakeHost host;
    host.recording.emplace(s.session());
    const Instant before = host.recording->heartbeat();

    auto picture = test::moving(320, 240, 3);
    {
        std::scoped_lock hold(s.shared->lock);
        ASSERT_TRUE(write_video_frame(*st.encoder, picture.view(), 0, 333'333));
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host.recording->heartbeat() == before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(host.recording->heartbeat(), before) << "taking a picture didn't show";

    // 6 s after the pump's last beat, but not after the encoder's.
    EXPECT_EQ(watchdog_pass(host, before + heartbeat_limit + 1, fake_adapters()), std::nullopt);
    EXPECT_TRUE(host.recording);
    // No picture taken for 6 s: hung.
    EXPECT_EQ(watchdog_pass(host, host.recording->heartbeat() + heartbeat_limit + 1, fake_adapters()),
              SessionKind::Recording);
    EXPECT_FALSE(host.recording);
}

// The pump of a paused take sleeps until the take goes on, and its beat stands still: however
// long the pause, a card's encoder isn't taken for hung; once the take goes on the beat counts
// again.
TEST(Watchdog, APausedTakeWhosePumpSleepsIsNotTakenForHung) {
    test::ScopedDataFolder folder("watchdog-paused");
    PumpedTake t;
    t.s.parts.adapter = 0;
    ASSERT_NO_FATAL_FAILURE(t.begin());
    FakeHost host;
    host.recording.emplace(std::move(*t.session));
    host.recording->pause(clock_now());
    ASSERT_TRUE(test::eventually([&] { return t.s.shared->pump_resting.load(); }));
    const Instant beat = host.recording->heartbeat();
    EXPECT_EQ(watchdog_pass(host, beat + 36'000'000'000, fake_adapters()), std::nullopt) << "an hour's pause";
    ASSERT_TRUE(host.recording);

    host.recording->resume(clock_now());
    ASSERT_TRUE(pump_passes(*host.recording, beat));
    EXPECT_FALSE(t.s.shared->pump_resting.load());
    EXPECT_EQ(watchdog_pass(host, host.recording->heartbeat() + heartbeat_limit + 1, fake_adapters()),
              SessionKind::Recording);
}

// One session per pass, the clips first; a software encoder's old heartbeat is a starved machine,
// and its session is never taken out, however old the beat.
TEST(Watchdog, ClipsFirstThenRecordingAndNeverASoftwareEncoder) {
    test::ScopedDataFolder folder("watchdog-both");
    FakeHost host;
    Instant now = clock_now();
    const auto old_sessions = [&](std::optional<std::uint32_t> adapter) {
        for (auto* slot : {&host.clips, &host.recording}) {
            SessionParts parts;
            parts.adapter = adapter;
            parts.heartbeat->store(now - heartbeat_limit - 1);
            slot->emplace(std::move(parts));
        }
    };

    old_sessions(std::nullopt);
    EXPECT_EQ(watchdog_pass(host, now + 36'000'000'000, fake_adapters()), std::nullopt);
    EXPECT_TRUE(host.clips && host.recording);
    EXPECT_TRUE(host.abandoned.empty());
    EXPECT_EQ(host.publishes, 0);

    old_sessions(7); // a card the lister doesn't know: nothing to mark in the file
    EXPECT_EQ(watchdog_pass(host, now, fake_adapters()), SessionKind::Clips);
    EXPECT_TRUE(host.recording);
    EXPECT_EQ(watchdog_pass(host, now, fake_adapters()), SessionKind::Recording);
    EXPECT_EQ(watchdog_pass(host, now, fake_adapters()), std::nullopt);
    EXPECT_EQ(host.publishes, 2);
    ASSERT_EQ(host.abandoned.size(), 2u);
    EXPECT_EQ(host.abandoned[0].second, clips_abandoned_error);
    EXPECT_FALSE(fs::exists(folder.data() / "gpu-tests.txt"));
}

TEST(Watchdog, ThreadEndsWhenAskedWithoutWaitingOutItsPeriod) {
    // With a period of a day, only being woken ends the thread within the test's limit. A thread
    // that doesn't end is left running, with what it uses, for the process's exit to take.
    auto host = std::make_shared<FakeHost>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto watchdog = std::make_unique<std::jthread>([host, ended](std::stop_token stop) {
        encoder_watchdog_thread(*host, stop, std::chrono::hours(24));
        *ended = true;
    });
    watchdog->request_stop();
    if (!test::eventually([&] { return ended->load(); })) {
        ADD_FAILURE() << "the thread waited out its period";
        (void)watchdog.release();
        return;
    }
    watchdog.reset();
    EXPECT_EQ(host->publishes, 0);
}

// With nothing to watch the watchdog sleeps without a timer; a session put in place later, whose
// encoder hangs, is still given up.
TEST(Watchdog, SleepsWithoutASessionAndWatchesOneThatComesLater) {
    test::ScopedDataFolder folder("watchdog-sleeps");
    struct BelledHost : FakeHost {
        WatchdogBell bell;
        std::atomic<int> sleeps{0};
        void wait_for_sessions(const std::stop_token& stop) override {
            ++sleeps;
            bell.wait(stop);
        }
    } host;
    const auto until = [](const std::function<bool()>& done) {
        for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !done() && std::chrono::steady_clock::now() < limit;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    std::jthread watchdog([&](std::stop_token stop) { encoder_watchdog_thread(host, stop); });
    ASSERT_TRUE(until([&] { return host.sleeps.load() == 1; }));
    {
        std::scoped_lock hold(host.lock);
        SessionParts parts;
        parts.adapter = 7;
        parts.heartbeat->store(clock_now() - heartbeat_limit - 1);
        host.recording.emplace(std::move(parts));
    }
    host.bell.ring();
    ASSERT_TRUE(until([&] {
        std::scoped_lock hold(host.lock);
        return !host.abandoned.empty();
    }));
    EXPECT_TRUE(until([&] { return host.sleeps.load() == 2; })) << "asleep again once the session went";
    std::scoped_lock hold(host.lock);
    EXPECT_EQ(host.abandoned[0].first, SessionKind::Recording);
}

TEST(FinishSession, GivesUpOnAHungEncoder) {
    test::ScopedDataFolder folder("finish-hung");
    fs::create_directories(folder.data());
    test::write_file(folder.data() / "gpu-tests.txt", "ok|Fake|1|Fake + Other");
    auto failed_before = failed_gpus();
    HungSession hung(0);
    std::shared_ptr<SharedSession> shared = hung.s.shared;

    auto kept = hung.s.session().finish(Keep::File, fake_adapters());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), encoder_hung_error);
    EXPECT_EQ(test::read_file(folder.data() / "gpu-tests.txt"), "bad|Fake|1|Fake + Other");
    failed_before.push_back(0);
    EXPECT_EQ(failed_gpus(), failed_before);
    EXPECT_EQ(hung.s.media->released, 1);
    EXPECT_FALSE(lock_session(*shared, std::chrono::milliseconds(20))); // still held by the stuck pump
    hung.unblock_and_reap();
}

// A software encoder whose beat is long past is starved by a busy machine, not stuck: Stop waits
// for it, and the take is finished once it comes back.
TEST(FinishSession, WaitsForAStarvedSoftwareEncoder) {
    HungSession slow(std::nullopt);
    slow.s.parts.heartbeat->store(clock_now() - heartbeat_limit - 1);
    const auto stop_asked = slow.s.parts.pump.get_stop_token();
    const pid_t finisher = ::gettid(); // finish runs on the test's own thread
    std::atomic<bool> returned = false;
    std::jthread comes_back([&] {
        EXPECT_TRUE(test::eventually([&] { return stop_asked.stop_requested(); }));
        // Finish looks at the beat between its pauses: once it has paused twice since it stopped
        // the pump, one that took the old beat for a hang has given up, however slow the machine.
        const long at_stop = test::context_switches(finisher);
        EXPECT_TRUE(
            test::eventually([&] { return returned || test::context_switches(finisher) >= at_stop + 2; }));
        slow.release.set_value();
    });
    auto kept = slow.s.session().finish(Keep::File, fake_adapters());
    returned = true;
    EXPECT_TRUE(kept) << kept.error();
    EXPECT_EQ(slow.s.media->released, 1);
}

// A hung encoder holds the session lock for good: every call that needs it answers busy (those
// made under the application's state lock at once), a waiter gives up once its limit has
// passed, and the heartbeat and the time are read without it.
TEST(CaptureSession, AHungSessionAnswersBusyWithinItsLimits) {
    HungSession hung(std::nullopt);
    auto session = hung.s.session();
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds limit;
        std::function<bool()> busy;
    } cases[] = {
        {"the steps of control are left for later", milliseconds(0),
         [&] {
             session.begin(clock_now());
             session.pause(clock_now());
             session.resume(clock_now());
             session.restart();
             session.end_at(clock_now());
             return hung.s.shared->any_asked.load();
         }},
        {"has_mic", milliseconds(0), [&] { return !session.has_mic(); }},
        {"add_mic: the capture stays with the caller", milliseconds(0),
         [&] {
             std::optional<AudioCapture> mic = AudioCapture::fed_by_hand();
             return session.add_mic(mic) == Attempt::Busy && mic.has_value();
         }},
        {"elapsed, read without it", milliseconds(0), [&] { return session.elapsed() == 0; }},
        {"waiter", CaptureSession::control_limit,
         [&] { return !session.waiter().wait_until_free(CaptureSession::control_limit); }},
        {"heartbeat, read without it; a software encoder is never hung", milliseconds(0),
         [&] { return !session.hung(session.heartbeat() + heartbeat_limit + 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.busy());
        // It waited its limit out before answering, and didn't hang; how far past the limit a
        // busy machine let it run is no measure of the session.
        auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(took, c.limit);
        EXPECT_LT(took, c.limit + std::chrono::seconds(60));
    }
    std::move(session).abandon(fake_adapters());
    hung.unblock_and_reap();
}

} // namespace
} // namespace vexlo::engine
