// Frame pacing, cutting pictures out of captures, the ring, and how the pump and the frame
// handler feed the encoder: durations, the still picture, sound timing, pauses.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "engine/frame_arrival.hpp"
#include "engine/pump.hpp"
#include "engine/ripples.hpp"

namespace vexlo::engine {
namespace {

TEST(FramePacing, Table) {
    constexpr std::int64_t i30 = 333'333;
    struct Case {
        const char* name;
        std::uint32_t fps;
        Instant next_due, t;
        bool kept;
        Instant next_due_after;
    };
    const Case cases[] = {
        {"first picture", 30, 0, 10'000'000, true, 10'000'000},
        {"on time", 30, 5'000'000, 5'000'000, true, 5'000'000 + i30},
        {"a quarter early", 30, 5'000'000, 5'000'000 - 83'333, true, 5'000'000 + i30},
        {"a unit more than a quarter early", 30, 5'000'000, 5'000'000 - 83'334, false, 5'000'000},
        {"after a gap the schedule restarts", 30, 5'000'000, 9'000'000, true, 9'000'000},
        {"fps 0 is one a second", 0, 0, 20'000'000, true, 20'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instant due = c.next_due;
        EXPECT_EQ(pace_frame(due, c.t, c.fps), c.kept);
        EXPECT_EQ(due, c.next_due_after);
    }
    // 60 pictures a second at 30 fps: every second one goes (the first two both count).
    Instant due = 0;
    int kept = 0;
    for (int n = 0; n < 60; ++n)
        kept += pace_frame(due, 100'000'000 + n * 166'667, 30);
    EXPECT_EQ(kept, 31);
}

TEST(FrameCrop, SidesAndBoxes) {
    EXPECT_EQ(even_side(1), 2u);
    EXPECT_EQ(even_side(0), 2u);
    EXPECT_EQ(even_side(-7), 2u);
    EXPECT_EQ(even_side(1081), 1080u);
    struct Case {
        const char* name;
        std::int64_t x, y, w, h;
        std::uint32_t bw, bh;
        Rect box;
    };
    const Case cases[] = {
        {"whole picture", 0, 0, 1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        {"area off the left edge", -100, 50, 300, 200, 300, 200, {0, 50, 200, 250}},
        {"area past the bottom right", 1800, 1000, 300, 200, 300, 200, {1800, 1000, 1920, 1080}},
        {"grown window cut at the known size", 10, 10, 800, 600, 400, 300, {10, 10, 410, 310}},
        {"outside the picture", 2000, 0, 100, 100, 100, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy_box(c.x, c.y, c.w, c.h, 1920, 1080, c.bw, c.bh), c.box);
    }
}

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return std::vector<std::uint8_t>(std::size_t{w} * h * 4, v);
}

TEST(FrameCrop, AreaPartlyOutsideIsBlackThere) {
    auto clean = create_video_buffer(4, 2).value();
    auto pixels = solid(2, 2, 200);
    // The area starts 2 px left of the picture: its left half is outside.
    Rect box = copy_box(-2, 0, 4, 2, 10, 10, 4, 2);
    copy_into(clean, {pixels.data(), 2, 2, 8}, box, -2, 0);
    EXPECT_EQ(clean.pixels[0], 0);
    EXPECT_EQ(clean.pixels[3], 255);
    EXPECT_EQ(clean.pixels[2 * 4], 200);
    EXPECT_EQ(clean.pixels[(4 + 3) * 4], 200);
}

TEST(FrameRing, BufferSizesRefused) {
    EXPECT_FALSE(create_video_buffer(0, 10));
    EXPECT_FALSE(create_video_buffer(100'000, 100'000));
    EXPECT_TRUE(create_video_buffer(2, 2));
}

TEST(FrameRing, SlotsTakenInTurn) {
    auto ring = create_frame_ring(2, 2).value();
    std::vector<int> order;
    for (int n = 0; n < 10; ++n)
        order.push_back(take_slot(ring));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
}

// The rows between two drawings gather what each drawing after the first changed; when the first
// is unknown or a drawing between has left the ring, every row.
TEST(FrameRing, RowsBetweenDrawings) {
    auto ring = create_frame_ring(2, 100).value();
    for (int n = 0; n < 6; ++n) { // drawings 1-6; 3-6 are still in the ring
        auto slot = take_slot(ring);
        ring.slots[slot].changed = {};
        ring.slots[slot].changed.add(n * 10, n * 10 + 2);
    }
    using Span = ChangedRows::Span;
    EXPECT_EQ(rows_between(ring, 4, 6).spans(), (std::vector<Span>{{40, 42}, {50, 52}}));
    EXPECT_TRUE(rows_between(ring, 6, 6).none()) << "the same drawing again";
    EXPECT_EQ(rows_between(ring, 3, 4).spans(), (std::vector<Span>{{30, 32}}));
    EXPECT_TRUE(rows_between(ring, 1, 6).every_row()) << "drawing 2 has left the ring";
    EXPECT_TRUE(rows_between(ring, std::nullopt, 6).every_row());
    take_slot(ring); // drawing 7, nothing said about it
    EXPECT_TRUE(rows_between(ring, 5, 7).every_row());
}

// A stable picture that fills a slot is used where it lies; anything else is copied. Before the
// capture goes, the slots still needed get their own copy and the rest let go.
TEST(FrameRing, StablePicturesAreBorrowedUntilTheCaptureGoes) {
    auto ring = create_frame_ring(4, 2).value();
    std::vector<std::uint8_t> captured(4 * 2 * 4, 90);
    using platform::x11::CapturedFrame;
    const CapturedFrame stable{{captured.data(), 4, 2, 16}, true};
    const Rect whole{0, 0, 4, 2};
    copy_into(ring.slots[0], stable, whole, 0, 0);
    EXPECT_EQ(ring.slots[0].view().data, captured.data()) << "borrowed";
    copy_into(ring.slots[1], CapturedFrame{{captured.data(), 4, 2, 16}, false}, whole, 0, 0);
    EXPECT_NE(ring.slots[1].view().data, captured.data()) << "not stable: copied";
    copy_into(ring.slots[2], CapturedFrame{{captured.data(), 3, 2, 16}, true}, {0, 0, 3, 2}, 0, 0);
    EXPECT_NE(ring.slots[2].view().data, captured.data()) << "doesn't fill the slot: copied";
    EXPECT_EQ(ring.slots[2].view().data[3 * 4], 0) << "black where nothing was captured";
    copy_into(ring.slots[3], stable, whole, 0, 0);

    stop_borrowing(ring, {std::uint8_t{0}, std::nullopt});
    captured.assign(captured.size(), 7); // the capture's image is gone
    EXPECT_NE(ring.slots[0].view().data, captured.data());
    EXPECT_EQ(ring.slots[0].view().data[5], 90) << "kept: its own copy";
    EXPECT_EQ(ring.slots[3].borrowed, nullptr) << "let go";
}

// What the encoder was given.
struct Written {
    std::uint8_t first_byte; // of the picture
    MediaTime time, duration;
    bool repeat = false; // handed over as the picture written before
};
struct Log {
    std::vector<Written> video;
    std::vector<std::pair<MediaTime, std::size_t>> audio; // time, bytes
};

class LoggingBackend : public EncoderBackend {
  public:
    explicit LoggingBackend(Log& log) : m_log(log) {}
    Result<void> write_video(const PixelView& frame, MediaTime time, MediaTime duration) override {
        m_log.video.push_back({frame.data[0], time, duration});
        return {};
    }
    Result<void> repeat_video(const PixelView& frame, MediaTime time, MediaTime duration) override {
        m_log.video.push_back({frame.data[0], time, duration, true});
        return {};
    }
    Result<void> write_audio(std::span<const std::uint8_t> pcm, MediaTime time, MediaTime) override {
        m_log.audio.push_back({time, pcm.size()});
        return {};
    }
    Result<void> finish() override { return {}; }

  private:
    Log& m_log;
};

// A capture whose every pixel has one value, changed by the test.
class FlatSource : public FrameSource {
  public:
    std::uint8_t value = 0;
    std::optional<platform::x11::CapturedFrame> read(const Rect& box) override {
        m_pixels.assign(static_cast<std::size_t>(box.width() * box.height() * 4), value);
        return platform::x11::CapturedFrame{{m_pixels.data(), static_cast<std::uint32_t>(box.width()),
                                             static_cast<std::uint32_t>(box.height()),
                                             static_cast<std::uint32_t>(box.width() * 4)}};
    }

  private:
    std::vector<std::uint8_t> m_pixels;
};

// A running session writing into a log, with the clock started at `start`.
struct Session {
    SessionState state;
    Log log;
    FlatSource source;
    Instant start = 1'000'000'000;

    Session() {
        state.fps = 30;
        state.flags.system_audio = std::make_shared<std::atomic<bool>>(true);
        clock_start(state.clock, start);
        state.phase = SessionPhase::Running;
        state.encoder.emplace(std::make_unique<LoggingBackend>(log), EncoderConfig{.audio = true});
    }
    void frame(std::uint8_t value, MediaTime at) {
        source.value = value;
        handle_frame(state, source, 8, 8, start + at);
    }
};

TEST(Pump, EachPictureLastsUntilTheNext) {
    Session s;
    s.frame(10, 0);
    s.frame(20, 400'000);
    s.frame(30, 1'000'000);
    ASSERT_EQ(s.log.video.size(), 2u);
    EXPECT_EQ(s.log.video[0].first_byte, 10);
    EXPECT_EQ(s.log.video[0].duration, 400'000);
    EXPECT_EQ(s.log.video[1].time, 400'000);
    EXPECT_EQ(s.log.video[1].duration, 600'000);
    // Finishing writes the last one up to the end.
    ASSERT_TRUE(extend_last_frame(s.state, 1'500'000));
    EXPECT_EQ(s.log.video.back().first_byte, 30);
    EXPECT_EQ(s.log.video.back().duration, 500'000);
    // A time not later than the last written one is ignored.
    s.frame(40, 1'000'000);
    EXPECT_FALSE(s.state.pending);
}

TEST(Pump, StillPictureRepeatedAfterAQuarterSecond) {
    Session s;
    s.frame(10, 0);
    s.state.last_write = s.start;
    pump_pass(s.state, s.start + still_repeat_100ns);
    EXPECT_EQ(s.state.pending->time, 0) << "exactly 0.25 s is not yet a repeat";
    pump_pass(s.state, s.start + still_repeat_100ns + 1);
    ASSERT_EQ(s.log.video.size(), 1u);
    EXPECT_EQ(s.log.video[0].duration, still_repeat_100ns + 1);
    EXPECT_EQ(s.state.pending->time, still_repeat_100ns + 1);
    // The picture goes on as a repeat of the one converted; a new capture, even of the same
    // pixels, is converted again.
    s.state.last_write = s.start + still_repeat_100ns + 1;
    pump_pass(s.state, s.start + 2 * still_repeat_100ns + 2);
    s.frame(10, 8'000'000);
    ASSERT_TRUE(extend_last_frame(s.state, 9'000'000));
    ASSERT_EQ(s.log.video.size(), 4u);
    EXPECT_FALSE(s.log.video[0].repeat);
    EXPECT_TRUE(s.log.video[1].repeat);
    EXPECT_TRUE(s.log.video[2].repeat);
    EXPECT_FALSE(s.log.video[3].repeat);
    // A new encoder (start over) has no picture to repeat.
    restart_capture(s.state);
    EXPECT_FALSE(s.state.written_drawing);
}

// A capture just after a still screen's repeat falls within the repeat's frame: the two make
// one frame, the capture's picture, and no two frames are closer than the frame rate.
TEST(Pump, TwoPicturesWithinAFrameMakeOneFrame) {
    Session s;
    s.frame(10, 0);
    s.state.last_write = s.start;
    pump_pass(s.state, s.start + still_repeat_100ns + 1); // the repeat, pending at 0.25 s
    s.frame(20, still_repeat_100ns + 100'000);            // a capture 10 ms later
    s.frame(30, still_repeat_100ns + 500'000);
    ASSERT_TRUE(extend_last_frame(s.state, 4'000'000));
    ASSERT_EQ(s.log.video.size(), 3u);
    EXPECT_EQ(s.log.video[1].time, still_repeat_100ns + 1);
    EXPECT_EQ(s.log.video[1].first_byte, 20) << "the newer picture takes the frame";
    EXPECT_EQ(s.log.video[2].first_byte, 30);
    for (std::size_t i = 1; i < s.log.video.size(); ++i)
        EXPECT_GE(s.log.video[i].time - s.log.video[i - 1].time, frame_interval(30)) << i;
}

// A busy machine takes the paced pictures a little late now and then: one taken a millisecond
// late and the next on time are closer than a frame, and each is still a frame of its own,
// written a frame after the one before.
TEST(Pump, EveryPacedPictureIsAFrameThoughSomeAreTakenLate) {
    Session s;
    const MediaTime interval = frame_interval(30);
    for (int n = 0; n < 30; ++n)
        s.frame(static_cast<std::uint8_t>(n + 1), n * interval + (n % 2 ? 10'000 : 0));
    ASSERT_TRUE(extend_last_frame(s.state, 30 * interval));
    ASSERT_EQ(s.log.video.size(), 30u) << "pictures were dropped";
    for (std::size_t i = 0; i < s.log.video.size(); ++i) {
        EXPECT_EQ(s.log.video[i].first_byte, i + 1) << i;
        if (i > 0) {
            EXPECT_GE(s.log.video[i].time - s.log.video[i - 1].time, interval) << i;
        }
    }
}

// No two frames fall within one frame's time, also where the frame before was written early:
// at a pause just after it, or at the take's end, with a picture taken before the end that is
// handed over after it.
TEST(Pump, FramesKeepAFrameApartAcrossAPauseAndTheEnd) {
    Session s;
    s.frame(10, 0);
    pause_capture(s.state, s.start + 100'000); // 10 ms into the take
    resume_capture(s.state, s.start + 5'000'000);
    s.frame(20, 5'050'000); // 15 ms of the take's time
    s.frame(30, 6'000'000);
    const Instant end = s.start + 7'000'000;
    end_capture(s.state, end);
    s.frame(40, 6'990'000); // captured before the end, handed over after it
    ASSERT_TRUE(extend_last_frame(s.state, clock_elapsed(s.state.clock, end))); // as finishing does
    ASSERT_EQ(s.log.video.size(), 3u);
    EXPECT_EQ(s.log.video[1].first_byte, 20);
    EXPECT_EQ(s.log.video[2].first_byte, 30) << "the last frame is the one written at the end";
    for (std::size_t i = 1; i < s.log.video.size(); ++i)
        EXPECT_GE(s.log.video[i].time - s.log.video[i - 1].time, frame_interval(30)) << i;
    const auto& last = s.log.video.back();
    EXPECT_EQ(last.time + last.duration, 7'000'000 - 4'900'000) << "the take ends at its end, less the pause";

    // A capture 20 ms after a still screen's repeat is stamped a frame after it; a Stop 23 ms
    // after the repeat comes before that stamp. Whether the Stop or finishing ends the take, no
    // frame starts after the end, and the take runs less than half a frame past it.
    const std::pair<const char*, std::function<void(Session&, Instant)>> ends[] = {
        {"Stop", [](Session& late, Instant at) { end_capture(late.state, at); }},
        {"finishing",
         [](Session& late, Instant at) {
             ASSERT_TRUE(end_last_frame(late.state, clock_elapsed(late.state.clock, at)));
         }},
    };
    for (const auto& [name, end_take] : ends) {
        SCOPED_TRACE(name);
        Session late;
        late.frame(10, 0);
        late.state.last_write = late.start;
        const MediaTime repeat = still_repeat_100ns + 1;
        pump_pass(late.state, late.start + repeat);
        late.frame(20, repeat + 200'000);
        const MediaTime stop = repeat + 233'000;
        end_take(late, late.start + stop);
        ASSERT_TRUE(extend_last_frame(late.state, stop)); // as finishing does after a Stop
        ASSERT_FALSE(late.log.video.empty());
        for (const auto& frame : late.log.video)
            EXPECT_LT(frame.time, stop) << "a frame from after the end";
        const auto& last_frame = late.log.video.back();
        EXPECT_LT(last_frame.time + last_frame.duration, stop + frame_interval(30) / 2);
    }
}

TEST(Pump, SoundTrailsTheClockByAFifthOfASecond) {
    Session s;
    pump_pass(s.state, s.start + audio_delay_100ns);
    EXPECT_TRUE(s.log.audio.empty());
    pump_pass(s.state, s.start + 10'000'000);
    // Sound of 0.8 s: 38,400 frames of 4 bytes.
    ASSERT_EQ(s.log.audio.size(), 1u);
    EXPECT_EQ(s.log.audio[0].second, 38'400u * 4);
}

// An encoder converting behind its caller reads the picture handed over until its next video
// call, settle or finish: this one checks then that the picture is still as it was handed over.
class BehindBackend : public EncoderBackend {
  public:
    explicit BehindBackend(int& drawn_over) : m_drawn_over(drawn_over) {}
    Result<void> write_video(const PixelView& frame, MediaTime, MediaTime) override {
        check();
        m_view = frame;
        m_copy.assign(frame.data, frame.data + static_cast<std::size_t>(frame.stride_bytes) * frame.height);
        return {};
    }
    Result<void> repeat_video(const PixelView&, MediaTime, MediaTime) override {
        check();
        return {};
    }
    Result<void> write_audio(std::span<const std::uint8_t>, MediaTime, MediaTime) override { return {}; }
    Result<void> settle() override {
        check();
        return {};
    }
    Result<void> finish() override {
        check();
        return {};
    }

  private:
    void check() {
        if (m_view.data && !std::equal(m_copy.begin(), m_copy.end(), m_view.data))
            ++m_drawn_over;
        m_view = {};
    }
    int& m_drawn_over;
    PixelView m_view;
    std::vector<std::uint8_t> m_copy;
};

// While paused the ring turns on with each picture and comes back to the slot handed over at
// the pause, which is not drawn into before the encoder is done with it.
TEST(Pump, APictureBeingConvertedIsNotDrawnOver) {
    Session s;
    int drawn_over = 0;
    s.state.encoder.emplace(std::make_unique<BehindBackend>(drawn_over), EncoderConfig{.audio = true});
    MediaTime at = 0;
    std::uint8_t value = 1;
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i, at += frame_interval(30))
            s.frame(value++, at);
    };
    frames(3);
    pause_capture(s.state, s.start + at);
    frames(2 * static_cast<int>(ring_slots));
    resume_capture(s.state, s.start + at);
    frames(3);
    ASSERT_TRUE(extend_last_frame(s.state, at));
    ASSERT_TRUE(settle_video(*s.state.encoder));
    EXPECT_EQ(drawn_over, 0);
}

TEST(Pump, BeginWritesThePictureTakenDuringTheCountdown) {
    SessionState state;
    Log log;
    FlatSource source;
    source.value = 77;
    state.fps = 30;
    state.flags.system_audio = std::make_shared<std::atomic<bool>>(true);
    handle_frame(state, source, 8, 8, 500);
    ASSERT_EQ(state.last_frame, 0);
    state.encoder.emplace(std::make_unique<LoggingBackend>(log), EncoderConfig{});
    begin_capture(state, 1'000);
    ASSERT_TRUE(state.pending);
    EXPECT_EQ(state.pending->time, 0);
    begin_capture(state, 2'000); // only once
    EXPECT_EQ(state.clock.start, 1'000);
    EXPECT_EQ(state.phase, SessionPhase::Running);
}

// The picture pending when a pause starts is written then, so the pictures taken while paused
// (which go round the whole ring) never reach the file.
TEST(Pump, NothingFromAPauseReachesTheFile) {
    Session s;
    s.frame(10, 0);
    pause_capture(s.state, s.start + 300'000);
    ASSERT_EQ(s.log.video.size(), 1u);
    EXPECT_EQ(s.log.video[0].first_byte, 10);
    EXPECT_EQ(s.log.video[0].duration, 300'000);
    for (int n = 1; n <= 20; ++n)
        s.frame(255, 300'000 + n * 333'334); // magenta while paused, round the ring twice
    s.frame(20, 7'950'000);                  // the screen after the flash, still paused
    resume_capture(s.state, s.start + 8'000'000);
    s.frame(30, 8'300'000);
    s.frame(40, 8'700'000);
    ASSERT_TRUE(extend_last_frame(s.state, 9'000'000));
    for (const auto& w : s.log.video)
        EXPECT_NE(w.first_byte, 255) << "at " << w.time;
    EXPECT_EQ(s.log.video.back().first_byte, 40);
}

TEST(Pump, AnErrorStopsTheSessionOnce) {
    auto [sender, receiver] = event_channel();
    SessionState state;
    state.events = sender;
    fail_capture(state, fail("The disk is full."));
    fail_capture(state, fail("Later."));
    EXPECT_EQ(state.phase, SessionPhase::Stopped);
    state.events = {};
    sender = {};
    auto event = receiver.receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, SessionEventKind::Error);
    EXPECT_EQ(event->text, "The disk is full.");
    EXPECT_FALSE(receiver.receive()) << "the channel ends with its last sender";
}

// Clicks become sounds and ripples only while the session runs, as the live flags say, and a
// sound is never queued for a moment already mixed.
TEST(ClickMarks, DrainedByPhaseAndFlags) {
    struct Case {
        SessionPhase phase;
        bool sound, effect;
        std::uint64_t mixed; // the mixer's position, in 48 kHz frames
        std::size_t sounds, ripples;
    };
    // The click comes 0.1 s into the recording: frame 4,800.
    const Case cases[] = {
        {SessionPhase::Running, true, true, 0, 1, 1},     {SessionPhase::Running, false, true, 0, 0, 1},
        {SessionPhase::Running, true, false, 0, 1, 0},    {SessionPhase::Running, true, true, 4'800, 1, 1},
        {SessionPhase::Running, true, true, 4'801, 0, 1}, {SessionPhase::Paused, true, true, 0, 0, 0},
        {SessionPhase::New, true, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.phase) << c.sound << c.effect << " " << c.mixed);
        SessionState state;
        const Instant start = 1'000'000'000;
        clock_start(state.clock, start);
        if (c.phase == SessionPhase::Paused)
            clock_pause(state.clock, start + 50'000);
        state.phase = c.phase;
        state.flags.click_sound = std::make_shared<std::atomic<bool>>(c.sound);
        state.flags.click_effect = std::make_shared<std::atomic<bool>>(c.effect);
        state.mixer.position = c.mixed;
        state.clicks = std::make_shared<ClickQueue>();
        state.clicks->push({start + 1'000'000, 10, 20});
        drain_clicks(state);
        EXPECT_EQ(state.mixer.click_sounds.size(), c.sounds);
        if (c.sounds) {
            EXPECT_EQ(state.mixer.click_sounds[0].start, 4'800u);
        }
        EXPECT_EQ(state.ripples.size(), c.ripples);
        EXPECT_TRUE(state.clicks->take().empty()) << "every click is taken";
    }
}

// A ripple is painted over a copy of the clean picture, and repainted on a still screen until
// it has faded; the painting after that clears it, and then repainting stops.
TEST(ClickMarks, RipplesRepaintedFromTheCleanPicture) {
    Session s;
    s.state.target = {.kind = TargetKind::Area, .area = {0, 0, 64, 64}};
    s.state.flags.click_effect = std::make_shared<std::atomic<bool>>(true);
    s.state.clicks = std::make_shared<ClickQueue>();
    auto centre = [&](std::uint8_t slot) {
        const auto& p = s.state.ring->slots[slot];
        const std::uint8_t* px = &p.pixels[(32 * p.width + 32 + 17) * 4]; // on the first ring
        return std::array<int, 3>{px[2], px[1], px[0]};
    };
    s.source.value = 10;
    handle_frame(s.state, s.source, 64, 64, s.start);
    EXPECT_FALSE(ripples_need_redraw(s.state, s.start + 400'000)) << "nothing to paint";
    s.state.clicks->push({s.start + 300'000, 32, 32});
    handle_frame(s.state, s.source, 64, 64, s.start + 1'400'000);
    std::uint8_t captured = *s.state.last_frame;
    auto painted = centre(captured);
    EXPECT_GT(painted[0], 100) << "red over the grey picture";
    EXPECT_LT(painted[1], 80);
    ASSERT_EQ(s.state.ring->clean.pixels.size(), 64u * 64 * 4);
    EXPECT_EQ(s.state.ring->clean.pixels[(32 * 64 + 49) * 4], 10) << "the clean picture kept";

    s.state.last_write = s.start + 1'400'000;
    EXPECT_FALSE(ripples_need_redraw(s.state, s.start + 1'400'000 + 333'332)) << "within a frame interval";
    ASSERT_TRUE(ripples_need_redraw(s.state, s.start + 1'400'000 + 333'333));
    pump_pass(s.state, s.start + 4'000'000);
    std::uint8_t redrawn = *s.state.last_frame;
    EXPECT_NE(redrawn, captured) << "painted into the next slot";
    EXPECT_GT(centre(redrawn)[0], 10);
    EXPECT_TRUE(s.state.ripples_shown);

    // 0.45 s after the press the ripple is gone; one more painting shows the plain picture.
    s.state.last_write = 0;
    pump_pass(s.state, s.start + 300'000 + ripple_lifetime);
    EXPECT_FALSE(s.state.ripples_shown);
    EXPECT_EQ(centre(*s.state.last_frame), (std::array<int, 3>{10, 10, 10}));
    s.state.last_write = 0;
    EXPECT_FALSE(ripples_need_redraw(s.state, s.start + 9'000'000));
}

// A machine too busy to take a picture during a ripple's life still shows the click: its
// ripple starts at the first picture after it.
TEST(ClickMarks, AClickWhoseFirstPictureComesLateStillShows) {
    Session s;
    s.state.target = {.kind = TargetKind::Area, .area = {0, 0, 64, 64}};
    s.state.flags.click_effect = std::make_shared<std::atomic<bool>>(true);
    s.state.clicks = std::make_shared<ClickQueue>();
    s.source.value = 10;
    handle_frame(s.state, s.source, 64, 64, s.start);
    s.state.clicks->push({s.start + 300'000, 32, 32});
    const Instant late = s.start + 300'000 + 3 * ripple_lifetime;
    handle_frame(s.state, s.source, 64, 64, late);
    const auto& p = s.state.ring->slots[*s.state.last_frame];
    // A fresh ripple's ring is 8 px out at this size.
    EXPECT_GT(p.pixels[(32 * p.width + 32 + 8) * 4 + 2], 100) << "red over the grey picture";
    EXPECT_TRUE(s.state.ripples_shown);
    s.state.last_write = 0;
    pump_pass(s.state, late + ripple_lifetime);
    EXPECT_FALSE(s.state.ripples_shown) << "and lives its usual time from there";
}

} // namespace
} // namespace vexlo::engine
