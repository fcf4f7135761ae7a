// The encoder's files read back with ffprobe and libavcodec.
#include <unistd.h>

#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string_view>

#include "engine/encoder.hpp"
#include "media_check.hpp"
#include "platform/media/stream_copy.hpp"

namespace vexlo::engine {
namespace {

using test::decode_all;
using test::ffprobe;
using test::moving;
using test::solid;
using test::tone;

const nlohmann::json* stream_of(const nlohmann::json& probe, const char* type) {
    if (!probe.contains("streams"))
        return nullptr;
    for (const auto& s : probe["streams"])
        if (s.value("codec_type", "") == type)
            return &s;
    return nullptr;
}

TEST(Encoder, FixedSequenceReadsBackWithExactTimesAndKeyFramesOnWholeSeconds) {
    auto dir = test::scratch_dir("encoder-sequence");
    auto path = dir / "sequence.mp4";

    // 2 s at 30 fps, one picture held for 2.5 s (a still screen), then 20 more at 30 fps.
    std::vector<MediaTime> times;
    for (int i = 0; i < 60; ++i)
        times.push_back(i * 333'333);
    times.push_back(20'000'000);
    for (int i = 0; i < 20; ++i)
        times.push_back(45'000'000 + i * 333'333);
    std::vector<MediaTime> durations;
    for (std::size_t i = 0; i + 1 < times.size(); ++i)
        durations.push_back(times[i + 1] - times[i]);
    durations.push_back(333'333);
    // The first picture at or after each whole second: 0, 1.0333 s (not 0.99999 s), 2 s, 4.5 s, 5.0333 s.
    std::set<std::size_t> keys = {0, 31, 60, 61, 77};

    auto config = encoder_config({640, 360}, {}, FileSize::Balanced, 30, false, true);
    auto encoder = open_encoder(path, config, 0);
    ASSERT_TRUE(encoder) << encoder.error();
    std::uint64_t audio_frames = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto picture = moving(640, 360, static_cast<int>(i));
        ASSERT_TRUE(write_video_frame(*encoder, picture.view(), times[i], durations[i]));
        // Sound in pump-sized pieces up to the picture's end.
        while (audio_frame_at(times[i] + durations[i]) > static_cast<std::int64_t>(audio_frames)) {
            ASSERT_TRUE(write_audio(*encoder, tone(audio_frames, 720)));
            audio_frames += 720;
        }
    }
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    auto probe = ffprobe(path);
    const auto* video = stream_of(probe, "video");
    const auto* audio = stream_of(probe, "audio");
    ASSERT_TRUE(video && audio) << probe.dump();
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(video->value("profile", ""), "High");
    EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video->value("color_space", ""), "bt709");
    EXPECT_EQ(video->value("has_b_frames", -1), 0);
    EXPECT_EQ(video->value("time_base", ""), "1/10000000");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_EQ(audio->value("sample_rate", ""), "48000");
    EXPECT_EQ(audio->value("channels", 0), 2);

    std::vector<nlohmann::json> packets;
    for (const auto& p : probe["packets"])
        if (p.value("stream_index", -1) == video->value("index", -2))
            packets.push_back(p);
    // The demuxer doesn't report video packet durations; the fragments' run boxes hold them.
    auto stored = test::fragment_sample_durations(path, 1);
    ASSERT_EQ(packets.size(), times.size());
    ASSERT_EQ(stored.size(), times.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].value("pts", -1LL), times[i]);
        EXPECT_EQ(packets[i].value("dts", -1LL), times[i]); // no reordering: no B-frames
        EXPECT_EQ(stored[i], durations[i]);
        EXPECT_EQ(packets[i].value("flags", "").starts_with("K"), keys.contains(i));
    }
    EXPECT_GE(test::count_boxes(path, "moof"), 2);

    auto decoded = decode_all(path);
    EXPECT_EQ(decoded.video_frames, static_cast<int>(times.size()));
    EXPECT_EQ(decoded.errors, 0);
}

TEST(Encoder, SizesCodecsAndColour) {
    struct Case {
        const char* name;
        Size picture;
        const char* codec;
        Size output;
    } cases[] = {
        {"odd sizes round down to even", {1367, 769}, "h264", {1366, 768}},
        {"wider than 4096 is hevc", {4098, 128}, "hevc", {4098, 128}},
    };
    auto dir = test::scratch_dir("encoder-sizes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / (std::string(c.codec) + ".mp4");
        auto encoder =
            open_encoder(path, encoder_config(c.picture, {}, FileSize::Balanced, 30, false, false), 0);
        ASSERT_TRUE(encoder) << encoder.error();
        auto red = solid(c.picture.width, c.picture.height, 0, 0, 255);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(write_video_frame(*encoder, red.view(), i * 333'333, 333'333));
        ASSERT_TRUE(finish_encoder(std::move(*encoder)));

        auto probe = ffprobe(path);
        const auto* video = stream_of(probe, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ(video->value("codec_name", ""), c.codec);
        EXPECT_EQ(video->value("width", 0u), c.output.width);
        EXPECT_EQ(video->value("height", 0u), c.output.height);
        EXPECT_EQ(stream_of(probe, "audio"), nullptr);
        auto decoded = decode_all(path);
        EXPECT_EQ(decoded.video_frames, 10);
        // Pure red in BT.709 limited range.
        EXPECT_NEAR(decoded.y, 63, 3);
        EXPECT_NEAR(decoded.u, 102, 3);
        EXPECT_NEAR(decoded.v, 240, 3);
    }
}

// A repeat hands the encoder the converted picture written last, whatever pixels come with it;
// with none written before, or after a planar picture, it converts the pixels it is given.
TEST(Encoder, RepeatsReuseTheLastConvertedPicture) {
    auto path = test::scratch_dir("encoder-repeat") / "repeat.mp4";
    auto encoder = open_encoder(path, encoder_config({64, 64}, {}, FileSize::Balanced, 30, false, false), 0);
    ASSERT_TRUE(encoder) << encoder.error();
    auto red = solid(64, 64, 0, 0, 255), blue = solid(64, 64, 255, 0, 0);
    ASSERT_TRUE(repeat_video_frame(*encoder, red.view(), 0, 333'333));        // none before: red
    ASSERT_TRUE(repeat_video_frame(*encoder, blue.view(), 333'333, 333'333)); // red again
    ASSERT_TRUE(write_video_frame(*encoder, blue.view(), 666'666, 333'333));
    ASSERT_TRUE(repeat_video_frame(*encoder, red.view(), 999'999, 333'333)); // blue again
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    auto brightness = test::picture_brightness(path);
    ASSERT_EQ(brightness.size(), 4u);
    EXPECT_NEAR(brightness[1], brightness[0], 2);
    EXPECT_NEAR(brightness[3], brightness[2], 2);
    EXPECT_GT(std::abs(brightness[0] - brightness[2]), 20) << "red and blue look alike";
}

// A picture written as the rows that changed encodes exactly as the same picture converted whole:
// the rows told are converted as a whole conversion converts them (their edges too), and the
// others are the kept ones. Rows told that leave part of the change out keep that part as it was,
// so only the rows told are converted. The same holds where the conversion runs behind the
// caller: a repeat or the next rows wait for the picture before them.
TEST(Encoder, ChangedRowsEncodeLikeTheWholePicture) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed; // rows [top, bottom) replaced
        std::vector<std::pair<int, int>> told;
        bool alike;
    };
    const Case cases[] = {
        {"a line of text", {{101, 117}}, {{101, 117}}, true},
        {"one odd row", {{33, 34}}, {{33, 34}}, true},
        {"the top and bottom rows", {{0, 3}, {357, 360}}, {{0, 3}, {357, 360}}, true},
        {"more rows told than changed", {{50, 60}}, {{40, 80}}, true},
        {"part of the change left out", {{50, 100}}, {{50, 55}}, false},
    };
    const auto dir = test::scratch_dir("encoder-rows");
    const auto config = encoder_config({640, 360}, {}, FileSize::Balanced, 30, false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = moving(640, 360, 0), other = moving(640, 360, 9);
        auto changed = base;
        ChangedRows told;
        for (auto [top, bottom] : c.changed)
            std::copy(other.bytes.begin() + top * 640 * 4, other.bytes.begin() + bottom * 640 * 4,
                      changed.bytes.begin() + top * 640 * 4);
        for (auto [top, bottom] : c.told)
            told.add(top, bottom);
        // The same pictures, whole and as rows: the base, the change and its repeat, and back again.
        const std::vector<const test::Picture*> sequence = {&base, &changed, &changed, &base};
        for (const char* way : {"whole", "rows", "rows-behind"}) {
            const bool rows = way != std::string_view("whole");
            auto behind = config;
            behind.convert_behind = way == std::string_view("rows-behind");
            auto encoder = open_encoder(dir / fmt::format("{}.mp4", way), behind, 0);
            ASSERT_TRUE(encoder) << encoder.error();
            for (std::size_t i = 0; i < sequence.size(); ++i) {
                const MediaTime at = static_cast<MediaTime>(i) * 333'333;
                const auto& picture = *sequence[i];
                Result<void> written;
                if (!rows || i == 0)
                    written = write_video_frame(*encoder, picture.view(), at, 333'333);
                else if (sequence[i] == sequence[i - 1])
                    written = repeat_video_frame(*encoder, picture.view(), at, 333'333);
                else
                    written = update_video_frame(*encoder, picture.view(), told, at, 333'333);
                ASSERT_TRUE(written) << written.error();
            }
            ASSERT_TRUE(finish_encoder(std::move(*encoder)));
        }
        const auto whole = test::picture_digests(dir / "whole.mp4");
        ASSERT_EQ(whole.size(), 4u);
        EXPECT_EQ(whole == test::picture_digests(dir / "rows.mp4"), c.alike);
        EXPECT_EQ(whole == test::picture_digests(dir / "rows-behind.mp4"), c.alike);
    }
}

// A long still take with a clock ticking: a few changed rows each second, the picture repeated in
// between. The encoder keeps no more pictures for it as the take goes on (it once kept every
// picture that had been repeated), and writes every picture.
TEST(Encoder, AStillTakeWithAClockKeepsNoMorePicturesAsItGoesOn) {
    const auto path = test::scratch_dir("encoder-still") / "still.mp4";
    auto encoder =
        open_encoder(path, encoder_config({1280, 720}, {}, FileSize::Balanced, 30, false, false), 0);
    ASSERT_TRUE(encoder) << encoder.error();
    const auto base = moving(1280, 720, 0), other = moving(1280, 720, 9);
    auto ticked = base;
    std::copy(other.bytes.begin() + 40 * 1280 * 4, other.bytes.begin() + 56 * 1280 * 4,
              ticked.bytes.begin() + 40 * 1280 * 4);
    ChangedRows clock;
    clock.add(40, 56);
    const auto resident_mib = [] {
        std::ifstream statm("/proc/self/statm");
        long pages = 0, resident = 0;
        statm >> pages >> resident;
        return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
    };
    constexpr int seconds = 150;
    double early = 0;
    for (int second = 0; second < seconds; ++second) {
        const auto& picture = second % 2 ? ticked : base;
        const MediaTime at = static_cast<MediaTime>(second) * 10'000'000;
        auto written = second == 0 ? write_video_frame(*encoder, picture.view(), at, 2'500'000)
                                   : update_video_frame(*encoder, picture.view(), clock, at, 2'500'000);
        ASSERT_TRUE(written) << written.error();
        for (int repeat = 1; repeat < 4; ++repeat)
            ASSERT_TRUE(repeat_video_frame(*encoder, picture.view(), at + repeat * 2'500'000, 2'500'000));
        if (second == 10)
            early = resident_mib();
    }
    // A picture of this size is 1.3 MiB: keeping each second's would be some 190 MiB more.
    EXPECT_LT(resident_mib() - early, 64) << "MiB more kept after " << seconds - 10 << " more seconds";
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));
    EXPECT_EQ(test::picture_digests(path).size(), 4u * seconds);
}

TEST(Encoder, RefusesBadInputWithASentence) {
    auto dir = test::scratch_dir("encoder-refusals");
    auto config = encoder_config({320, 240}, {}, FileSize::Balanced, 30, false, true);
    EXPECT_FALSE(open_encoder(dir / "missing-folder" / "a.mp4", config, 0));
    EXPECT_FALSE(
        open_encoder(dir / "zero.mp4", encoder_config({0, 0}, {}, FileSize::Balanced, 30, false, true), 0));

    auto encoder = open_encoder(dir / "a.mp4", config, 0);
    ASSERT_TRUE(encoder) << encoder.error();
    auto right = solid(320, 240, 1, 2, 3);
    auto wrong = solid(160, 120, 1, 2, 3);
    auto refused = write_video_frame(*encoder, wrong.view(), 0, 333'333);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    ASSERT_TRUE(write_video_frame(*encoder, right.view(), 333'333, 333'333));
    EXPECT_FALSE(write_video_frame(*encoder, right.view(), 333'333, 333'333)); // time must rise
    EXPECT_TRUE(write_audio(*encoder, {1, 2, 3}));                             // less than one frame
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));
    EXPECT_EQ(decode_all(dir / "a.mp4").video_frames, 1);
}

TEST(Encoder, DroppingAnUnfinishedEncoderCompletesTheFile) {
    auto path = test::scratch_dir("encoder-dropped") / "dropped.mp4";
    {
        std::optional<Encoder> slot;
        auto encoder =
            open_encoder(path, encoder_config({320, 240}, {}, FileSize::Balanced, 30, false, true), 0);
        ASSERT_TRUE(encoder) << encoder.error();
        slot.emplace(std::move(*encoder));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(write_video_frame(*slot, moving(320, 240, i).view(), i * 333'333, 333'333));
        drop_encoder_slot(slot);
        EXPECT_FALSE(slot);
    }
    EXPECT_EQ(decode_all(path).video_frames, 5);
    EXPECT_EQ(test::count_boxes(path, "mfra"), 1); // the trailer was written
}

// Players that read the length from the header rather than from the whole file (GStreamer, a
// browser given no way to seek) must find the same length that ffprobe counts.
TEST(Encoder, FinishedFileTellsPlayersItsLength) {
    struct Case {
        const char* name;
        bool audio;
        std::vector<std::pair<int, MediaTime>> runs; // so many pictures, each lasting so long
        double seconds;
    };
    const Case cases[] = {
        {"8.9 s with sound", true, {{267, 333'333}}, 8.9},
        // Past 2^32 units of 100 ns, which a 32-bit length field can't hold.
        {"a still screen for 8 minutes", false, {{30, 333'333}, {5, 960'000'000}}, 481.0},
    };
    auto dir = test::scratch_dir("encoder-length");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / (std::string(c.name) + ".mp4");
        auto encoder =
            open_encoder(path, encoder_config({320, 240}, {}, FileSize::Balanced, 30, false, c.audio), 0);
        ASSERT_TRUE(encoder) << encoder.error();
        MediaTime t = 0;
        int pictures = 0;
        std::uint64_t audio_frames = 0;
        for (auto [count, duration] : c.runs) {
            for (int i = 0; i < count; ++i, ++pictures, t += duration) {
                ASSERT_TRUE(write_video_frame(*encoder, moving(320, 240, pictures).view(), t, duration));
                while (c.audio && audio_frame_at(t + duration) > static_cast<std::int64_t>(audio_frames)) {
                    ASSERT_TRUE(write_audio(*encoder, tone(audio_frames, 720)));
                    audio_frames += 720;
                }
            }
        }
        ASSERT_TRUE(finish_encoder(std::move(*encoder)));

        const double probed = test::ffprobe_seconds(path);
        EXPECT_NEAR(probed, c.seconds, 0.05);
        EXPECT_NEAR(test::discoverer_seconds(path), probed, 0.1);
        // The length went in without moving any byte of the fragments.
        auto decoded = decode_all(path);
        EXPECT_EQ(decoded.video_frames, pictures);
        EXPECT_EQ(decoded.errors, 0);
    }
    // A part copied without re-encoding, as a trimmed copy is, holds its lengths as well.
    auto part = dir / "part.mp4";
    auto begun = platform::media::copy_range(dir / "8.9 s with sound.mp4", part, 25'000'000, 79'000'000);
    ASSERT_TRUE(begun && *begun);
    EXPECT_NEAR(test::discoverer_seconds(part), test::ffprobe_seconds(part), 0.1);
}

// The length goes only into the file that was written: a link or another file put at its path
// meanwhile is left as it is, and the file written is still finished where it went.
TEST(Encoder, TheLengthGoesOnlyIntoTheFileWritten) {
    namespace fs = std::filesystem;
    auto dir = test::scratch_dir("encoder-swapped");
    for (const std::string kind : {"a link", "another file"}) {
        SCOPED_TRACE(kind);
        const fs::path path = dir / (kind + ".mp4"), moved = dir / (kind + " moved.mp4"),
                       other = dir / (kind + " other.mp4");
        auto encoder =
            open_encoder(path, encoder_config({320, 240}, {}, FileSize::Balanced, 30, false, false), 0);
        ASSERT_TRUE(encoder) << encoder.error();
        // A file with room for its length, as a recording cut short leaves one.
        fs::copy_file(path, other);
        const std::string untouched = test::read_file(other);
        for (int i = 0; i < 45; ++i)
            ASSERT_TRUE(write_video_frame(*encoder, moving(320, 240, i).view(), i * 333'333, 333'333));
        fs::rename(path, moved);
        if (kind == "a link")
            fs::create_symlink(other, path);
        else
            fs::copy_file(other, path);
        ASSERT_TRUE(finish_encoder(std::move(*encoder)));
        EXPECT_EQ(test::read_file(other), untouched);
        EXPECT_EQ(test::read_file(path), untouched);
        EXPECT_EQ(decode_all(moved).video_frames, 45);
    }
}

// Records what the encoder hands on, to check the sound's own timeline.
class RecordingBackend : public EncoderBackend {
  public:
    std::vector<std::pair<MediaTime, MediaTime>>* audio;
    explicit RecordingBackend(std::vector<std::pair<MediaTime, MediaTime>>* a) : audio(a) {}
    Result<void> write_video(const PixelView&, MediaTime, MediaTime) override { return {}; }
    Result<void> write_audio(std::span<const std::uint8_t>, MediaTime t, MediaTime d) override {
        audio->emplace_back(t, d);
        return {};
    }
    Result<void> finish() override { return {}; }
};

TEST(Encoder, SoundIsTimedByTheFramesWrittenSoFar) {
    std::vector<std::pair<MediaTime, MediaTime>> written;
    EncoderConfig config{.input_width = 2, .input_height = 2, .audio = true};
    Encoder encoder(std::make_unique<RecordingBackend>(&written), config);
    for (std::size_t frames : {1, 720, 0, 1001})
        ASSERT_TRUE(write_audio(encoder, std::vector<std::uint8_t>(frames * 4)));
    // 1 frame lasts 208.33 units, truncated; each piece starts where the frames so far end.
    std::vector<std::pair<MediaTime, MediaTime>> expected = {{0, 208}, {208, 150'000}, {150'208, 208'541}};
    EXPECT_EQ(written, expected);
    EXPECT_EQ(encoder.audio_frames_written, 1722u);

    std::vector<std::pair<MediaTime, MediaTime>> silent;
    Encoder mute(std::make_unique<RecordingBackend>(&silent), EncoderConfig{.audio = false});
    ASSERT_TRUE(write_audio(mute, std::vector<std::uint8_t>(400)));
    EXPECT_TRUE(silent.empty());
}

} // namespace
} // namespace vexlo::engine
