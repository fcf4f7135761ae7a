// The clips ring end to end with the software encoder, on a simulated clock: numbered pictures
// and a known sound go in for 75 s, the ring keeps only the window plus one segment on disk,
// and a 30 s clip comes out with the right pictures and the sound in place.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "base/thread.hpp"
#include "engine/clips_ring.hpp"
#include "engine/encoder.hpp"
#include "engine/frame_arrival.hpp"
#include "engine/pump.hpp"
#include "media_check.hpp"
#include "platform/media/clip_join.hpp"
#include "thread_watch.hpp"

namespace vexlo::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320, kHeight = 240;
constexpr std::int64_t kStep = 1'000'000; // 0.1 s: one picture and one tick
constexpr int kBands = 4;                 // a picture's number, in base 8, one band per digit

// The level of digit `d` of picture `n`, as grey.
std::uint8_t band_level(int n, int d) {
    for (int i = 0; i < d; ++i)
        n /= 8;
    return static_cast<std::uint8_t>((n % 8) * 32 + 16);
}

// Pictures that carry their number as the grey of four bands.
class NumberedSource : public FrameSource {
  public:
    int number = 0;
    std::optional<platform::x11::CapturedFrame> read(const Rect& box) override {
        const auto w = static_cast<std::uint32_t>(box.width()), h = static_cast<std::uint32_t>(box.height());
        m_pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t level = band_level(number, static_cast<int>(y * kBands / h));
            std::fill_n(m_pixels.begin() + static_cast<std::ptrdiff_t>(y * w * 4), w * 4, level);
        }
        return platform::x11::CapturedFrame{{m_pixels.data(), w, h, w * 4}};
    }

  private:
    std::vector<std::uint8_t> m_pixels;
};

// The session's sound: noise known by its absolute frame number, so its place can be found.
float sound_at(std::int64_t frame) {
    auto x = static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return static_cast<float>(static_cast<double>(x % 2001) / 1000.0 - 1.0) * 0.3f;
}

struct Decoded {
    std::vector<double> times; // seconds, per picture
    std::vector<int> numbers;  // read back from the bands
    bool first_is_key = false;
    std::vector<float> sound; // the left channel
};

Decoded decode(const fs::path& file) {
    Decoded out;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(in, nullptr);
    std::vector<AVCodecContext*> codecs(in->nb_streams, nullptr);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(in->streams[i]->codecpar->codec_id);
        codecs[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(codecs[i], in->streams[i]->codecpar);
        avcodec_open2(codecs[i], codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool first_video = true;
    auto drain = [&](unsigned index) {
        AVStream* stream = in->streams[index];
        while (avcodec_receive_frame(codecs[index], frame) == 0) {
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                out.times.push_back(static_cast<double>(frame->pts) * av_q2d(stream->time_base));
                int n = 0;
                for (int d = kBands - 1; d >= 0; --d) {
                    const int y = (2 * d + 1) * frame->height / (2 * kBands);
                    const int luma = frame->data[0][y * frame->linesize[0] + frame->width / 2];
                    const double grey = (luma - 16) * 255.0 / 219.0;
                    n = n * 8 + std::clamp(static_cast<int>(std::lround((grey - 16) / 32)), 0, 7);
                }
                out.numbers.push_back(n);
            } else {
                const auto* left = reinterpret_cast<const float*>(frame->extended_data[0]);
                out.sound.insert(out.sound.end(), left, left + frame->nb_samples);
            }
        }
    };
    while (av_read_frame(in, packet) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        if (in->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && first_video) {
            out.first_is_key = packet->flags & AV_PKT_FLAG_KEY;
            first_video = false;
        }
        avcodec_send_packet(codecs[index], packet);
        av_packet_unref(packet);
        drain(index);
    }
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        avcodec_send_packet(codecs[i], nullptr);
        drain(i);
        avcodec_free_context(&codecs[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&in);
    return out;
}

std::vector<fs::path> segment_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with("seg-"))
            files.push_back(entry.path());
    return files;
}

// A clips session without capture threads: the test moves its clock, hands it pictures and
// sound, and runs the pump's ticks itself.
struct Ring {
    SessionParts parts;
    std::shared_ptr<SharedSession> shared = parts.shared;
    NumberedSource source;
    Instant start = clock_now();
    std::int64_t step = 0; // ticks so far
    std::int64_t sound_fed = 0;
    Size size{kWidth, kHeight}; // of the pictures the screen gives
    EventReceiver events;

    explicit Ring(const fs::path& folder) {
        SessionState& st = shared->state;
        auto [sender, receiver] = event_channel();
        st.events = sender;
        events = std::move(receiver);
        st.fps = 10;
        st.file_size = FileSize::Smaller;
        auto ok = open_clips_ring(st, {folder, 30 * units_per_second}, start);
        EXPECT_TRUE(ok) << ok.error();
        add_system_source(st.mixer, AudioCapture::fed_by_hand(), std::make_shared<std::atomic<bool>>(true));
        clock_start(st.clock, start);
        st.phase = SessionPhase::Running;
    }

    Instant now() const { return start + step * kStep; }

    // One tick of the pump at the present, then the picture and 0.1 s of sound taken now. The
    // first picture comes before the first tick, so the first segment starts at 0.
    void tick() {
        const Instant t = now();
        if (step > 0)
            pump_once(*shared, t);
        {
            std::scoped_lock hold(shared->lock);
            SessionState& st = shared->state;
            source.number = static_cast<int>(step);
            handle_frame(st, source, size.width, size.height, t);
            std::vector<float> samples;
            for (std::int64_t i = 0; i < 4'800; ++i, ++sound_fed)
                samples.insert(samples.end(), 2, sound_at(sound_fed));
            st.mixer.sources[0].capture.append({std::move(samples), t});
        }
        if (step == 0)
            pump_once(*shared, t);
        ++step;
    }

    ClipWait ask(const fs::path& path) {
        std::scoped_lock hold(shared->lock);
        return ask_for_clip(shared->state, path, now());
    }
    bool writer_busy() {
        std::scoped_lock hold(shared->lock);
        return shared->state.clips->writer_busy->load();
    }
    bool request_pending() {
        std::scoped_lock hold(shared->lock);
        return shared->state.clips->request.has_value();
    }
};

// The index of `expected` inside `got` (a lag of `lag` frames: got[i + lag] ≈ expected[i]) that
// matches best, within ±`most`.
std::int64_t best_lag(const std::vector<float>& got, const std::vector<float>& expected, std::int64_t from,
                      std::int64_t length, std::int64_t most) {
    double best = -1e300;
    std::int64_t at = 0;
    for (std::int64_t lag = -most; lag <= most; ++lag) {
        double sum = 0;
        for (std::int64_t i = from; i < from + length; ++i)
            sum += static_cast<double>(got[static_cast<std::size_t>(i + lag)]) *
                   expected[static_cast<std::size_t>(i)];
        if (sum > best) {
            best = sum;
            at = lag;
        }
    }
    return at;
}

TEST(ClipsRing, KeepsTheWindowAndSavesTheLastThirtySecondsThroughARecordingStart) {
    test::ScopedDataFolder data("clips-ring");
    auto folder = clips_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path out = test::scratch_dir("clips-ring-out");
    Ring ring(*folder);

    // Before the first segment file exists nothing can be saved.
    EXPECT_EQ(ring.ask(out / "early.mp4").wait(std::chrono::milliseconds(10)).error(), nothing_kept_error);

    while (ring.step <= 750) // 75 s
        ring.tick();
    // Segments began at 0, 30 and 60 s: the first ended before the window, so it is gone.
    auto kept = segment_files(*folder);
    EXPECT_EQ(kept.size(), 2u);
    for (const auto& file : kept)
        EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    {
        std::scoped_lock hold(ring.shared->lock);
        EXPECT_LE(ring.shared->state.clips->sound.size() / 4, 60u * 48'000);
    }

    const fs::path clip = out / "Clip.mp4";
    ring.step = 750; // the request at exactly 75 s
    ClipWait wait = ring.ask(clip);
    ring.step = 751;
    EXPECT_EQ(ring.ask(out / "second.mp4").wait(std::chrono::milliseconds(10)).error(), clip_busy_error);
    while (!ring.writer_busy() && ring.request_pending() && ring.step < 800)
        ring.tick();
    ASSERT_TRUE(ring.writer_busy());

    // A recording starts: the ring is taken out and discarded while the clip is written.
    auto discarded = std::async(std::launch::async,
                                [&] { return CaptureSession(std::move(ring.parts)).finish(Keep::Nothing); });
    auto seconds = wait.wait(std::chrono::seconds(60));
    ASSERT_TRUE(seconds) << seconds.error();
    ASSERT_TRUE(discarded.get());
    EXPECT_TRUE(segment_files(*folder).empty());
    EXPECT_FALSE(fs::exists(clip.parent_path() / "Clip.part"));

    EXPECT_NEAR(*seconds, 30.0, 0.1);
    EXPECT_NEAR(test::ffprobe_seconds(clip), 30.0, 0.1);
    Decoded got = decode(clip);
    ASSERT_FALSE(got.numbers.empty());
    EXPECT_TRUE(got.first_is_key);
    EXPECT_EQ(got.numbers.front(), 450);
    EXPECT_GE(got.numbers.back(), 748);
    EXPECT_LE(got.numbers.back(), 749);
    for (std::size_t i = 0; i < got.numbers.size(); ++i) // a cut repeats the picture before it
        EXPECT_NEAR(got.numbers[i], 450 + std::lround(got.times[i] * 10), 1) << "picture " << i;

    // The sound starts at the same 45 s as the pictures.
    ASSERT_GE(got.sound.size(), 3u * 48'000);
    std::vector<float> expected(got.sound.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = sound_at(45 * 48'000 + static_cast<std::int64_t>(i));
    const std::int64_t lag = best_lag(got.sound, expected, 48'000, 48'000, 4'800);
    EXPECT_LE(std::abs(lag), 960) << "the sound is " << lag << " frames off";
}

// The screen's size changes under a running ring: the session ends with SizeChanged (the
// program then opens a new ring at the new size), takes no clip, and its segments go with it.
TEST(ClipsRing, ASizeChangeEndsTheRingAndItsSegments) {
    test::ScopedDataFolder data("clips-resize");
    auto folder = clips_folder();
    ASSERT_TRUE(folder) << folder.error();
    Ring ring(*folder);
    while (ring.step <= 350) // 35 s: a second segment has begun
        ring.tick();
    EXPECT_EQ(segment_files(*folder).size(), 2u);
    ring.size = {kWidth / 2, kHeight / 2};
    ring.tick();
    auto event = ring.events.receive_for(std::chrono::seconds(1));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, SessionEventKind::SizeChanged);
    EXPECT_EQ(ring.ask(*folder / "late.mp4").wait(std::chrono::milliseconds(10)).error(), clips_not_on_error);
    ASSERT_TRUE(CaptureSession(std::move(ring.parts)).finish(Keep::Nothing));
    EXPECT_TRUE(segment_files(*folder).empty());
}

// A segment file as the ring writes one: `count` numbered pictures of `size` from picture
// `first` on, 10 a second, with a key frame each second.
void write_segment(const fs::path& path, Size size, int first, int count) {
    NumberedSource source;
    auto encoder = open_encoder(path, encoder_config(size, {}, FileSize::Smaller, 10, false, false), 0);
    ASSERT_TRUE(encoder) << encoder.error();
    for (int i = 0; i < count; ++i) {
        source.number = first + i;
        auto picture = source.read(
            Rect::at(0, 0, static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)));
        ASSERT_TRUE(write_video_frame(*encoder, picture->pixels, i * kStep, kStep));
    }
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));
}

// Pictures encoded with other settings can't share a clip's track: the clip keeps only the
// segments after the newest one that differs from the last, and the log names that one.
TEST(ClipJoin, KeepsOnlyTheSegmentsAfterOneWithOtherSettings) {
    const Size big{kWidth, kHeight}, small{kWidth / 2, kHeight / 2};
    struct Case {
        const char* name;
        Size sizes[3];
        int first;      // the clip's first picture
        double seconds; // its length
        const char* log;
    } cases[] = {
        {"the middle segment differs",
         {big, small, big},
         60,
         3.0,
         "segment 1 wrote different video settings"},
        {"the oldest differs", {small, big, big}, 30, 6.0, "segment 0 wrote different video settings"},
        {"all alike", {big, big, big}, 0, 9.0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::scratch_dir(fmt::format("clip-join-{}", c.first));
        std::vector<platform::media::ClipPiece> pieces;
        for (int i = 0; i < 3; ++i) { // 3 s each, the window reaching back past all of them
            const fs::path file = dir / fmt::format("seg-{}.mp4", i);
            write_segment(file, c.sizes[i], i * 30, 30);
            pieces.push_back({file, i * 30 * kStep, 0, 30 * kStep});
        }
        const std::vector<std::uint8_t> silence(9 * 48'000 * 4, 0);
        const fs::path clip = dir / "Clip.mp4";
        ::testing::internal::CaptureStderr();
        auto seconds = platform::media::join_clip(clip, pieces, 90 * kStep, {silence, 0});
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(seconds) << seconds.error();
        EXPECT_NEAR(*seconds, c.seconds, 1e-9);
        EXPECT_NEAR(test::ffprobe_seconds(clip), c.seconds, 0.1);
        if (c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("different video settings"), std::string::npos) << log;
        Decoded got = decode(clip);
        EXPECT_TRUE(got.first_is_key);
        ASSERT_EQ(got.numbers.size(), static_cast<std::size_t>(90 - c.first));
        for (std::size_t i = 0; i < got.numbers.size(); ++i)
            EXPECT_EQ(got.numbers[i], c.first + static_cast<int>(i)) << "picture " << i;
    }
}

TEST(ClipReply, TellsWhatHappened) {
    using namespace std::chrono_literals;
    {
        SCOPED_TRACE("the session ends before a writer takes the request");
        auto [reply, wait] = clip_reply_channel();
        { auto gone = std::move(reply); }
        EXPECT_EQ(wait.wait(1s).error(), clips_stopped_error);
    }
    {
        SCOPED_TRACE("no writer in time: the waiter gives up, and a late writer is turned away");
        auto [reply, wait] = clip_reply_channel();
        EXPECT_EQ(wait.wait(20ms).error(), clips_stopped_error);
        EXPECT_FALSE(reply.start_writing());
    }
    {
        SCOPED_TRACE("a writer slower than the wait is waited for, and its outcome told");
        auto [reply, wait] = clip_reply_channel();
        ASSERT_TRUE(reply.start_writing());
        auto late = std::async(std::launch::async, [reply = std::move(reply)]() mutable {
            std::this_thread::sleep_for(100ms);
            reply.send(12.5);
        });
        auto answer = wait.wait(20ms);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, 12.5);
    }
}

// The program begins its ring the moment the session is up, when the pump may be holding the
// session (opening its first segment on a busy machine): the ring begins all the same once the
// session is free, keeps pictures, and a clip comes out of it.
TEST(ClipsRing, BegunWhileTheSessionIsBusyItKeepsPicturesOnceFree) {
    test::ScopedDataFolder data("clips-busy-begin");
    auto folder = clips_folder();
    ASSERT_TRUE(folder) << folder.error();
    SessionParts parts;
    auto shared = parts.shared;
    SessionState& st = shared->state;
    st.fps = 10;
    st.file_size = FileSize::Smaller;
    ASSERT_TRUE(open_clips_ring(st, {*folder, 30 * units_per_second}, clock_now()));
    NumberedSource source; // the picture on screen, taken before the ring begins
    handle_frame(st, source, kWidth, kHeight, clock_now());
    parts.pump = start_thread("test-pump", [heartbeat = parts.heartbeat, shared,
                                            ended = parts.pump_ended](std::stop_token stop) mutable {
        pump_thread_main(stop, heartbeat, std::move(shared), ended, std::chrono::milliseconds(15));
    });
    CaptureSession session(std::move(parts));
    std::promise<void> held, release;
    std::jthread busy([&] {
        std::scoped_lock hold(shared->lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    session.begin(clock_now());
    release.set_value();
    busy.join();

    const auto kept_segments = [&] {
        std::scoped_lock hold(shared->lock);
        return st.segments.size();
    };
    ASSERT_TRUE(test::eventually([&] { return kept_segments() > 0; })) << "the ring never began";
    const fs::path clip = test::scratch_dir("clips-busy-begin-out") / "Clip.mp4";
    std::optional<ClipWait> wait;
    ASSERT_TRUE(
        test::eventually([&] { return (wait = session.request_clip(clip, clock_now())).has_value(); }));
    auto seconds = wait->wait(std::chrono::seconds(60));
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_GT(*seconds, 0.0);
    Decoded got = decode(clip);
    ASSERT_FALSE(got.numbers.empty());
    EXPECT_EQ(got.numbers.front(), 0) << "the picture taken before the ring began";
    ASSERT_TRUE(std::move(session).finish(Keep::Nothing));
}

TEST(ClipsRing, SweepsOnlyFoldersOfProcessesThatAreGone) {
    const fs::path folder = test::scratch_dir("clips-sweep");
    const fs::path own = folder / fmt::format("{}-1", ::getpid());
    const fs::path live = folder / "1-5"; // init runs as long as the system does
    const fs::path gone = folder / "2147483646-7";
    const fs::path other = folder / "notes-1";
    for (const auto& dir : {own, live, gone, other})
        fs::create_directories(dir);
    test::write_file(gone / "seg-7-1.mp4", "x");
    sweep_segment_folders(folder);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(gone));
}

} // namespace
} // namespace vexlo::engine
