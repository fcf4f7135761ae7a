#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>

#include "fixtures.hpp"
#include "platform/paint/captions.hpp"
#include "review/burn.hpp"
#include "review/transcript.hpp"

using namespace vexlo::review;
using namespace vexlo::test;
using nlohmann::json;
using vexlo::Size;
using vexlo::platform::paint::CaptionBox;
using vexlo::platform::paint::CaptionPainter;
using vexlo::platform::paint::CaptionStyle;
namespace fs = std::filesystem;

namespace {

double number(const json& value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

// Where each stream's last packet ends, in seconds; -1 for a stream that isn't there. A packet
// the file gives no duration is taken as a picture at 30 fps or a frame of AAC at 48 kHz.
struct Ends {
    double video = -1, audio = -1;
    int video_packets = 0;
};

Ends stream_ends(const fs::path& file) {
    Ends ends;
    const json probed = probe(file, {"-show_packets"});
    for (const auto& packet : probed["packets"]) {
        const bool video = packet["codec_type"] == "video";
        const json& duration = packet.value("duration_time", json("N/A"));
        const double length = duration == "N/A" ? (video ? 1.0 / 30 : 1024.0 / 48000) : number(duration);
        const double end = number(packet["pts_time"]) + length;
        if (video) {
            ends.video = std::max(ends.video, end);
            ++ends.video_packets;
        } else {
            ends.audio = std::max(ends.audio, end);
        }
    }
    return ends;
}

// The luma plane of the picture shown at `seconds`, decoded by the ffmpeg command line.
std::string luma_at(const fs::path& file, double seconds) {
    auto out = run({"ffmpeg", "-v", "error", "-ss", fmt::format("{:.3f}", seconds), "-i", file.string(),
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    return out.value_or("");
}

// Software H.264, as without a graphics card.
vexlo::platform::media::Mp4Settings software(Size, std::uint32_t) {
    return {.bitrate = 4'000'000};
}

// Calls made to a progress callback, from the burn's thread.
struct Reports {
    std::mutex lock;
    std::vector<double> fractions;
    std::function<void(double)> callback() {
        return [this](double f) {
            std::scoped_lock hold(lock);
            fractions.push_back(f);
        };
    }
};

CaptionRequest request(const fs::path& source, double start, double end, CaptionStyle style = {}) {
    return {.source = source, .start = start, .end = end, .style = style, .encoder = software};
}

} // namespace

TEST(Captions, LineShownAtATime) {
    const std::vector<Line> lines{{1.0, 2.0, "one"}, {2.1, 3.0, "two"}, {5.0, 6.0, "three"}};
    const struct {
        double seconds;
        std::optional<std::size_t> line;
    } cases[] = {
        {0.99, std::nullopt}, // before the first line
        {1.0, 0},
        {2.05, 0}, // stays a quarter second past its end...
        {2.1, 1},  // ...until the next one starts
        {3.2499, 1},
        {3.25, std::nullopt},
        {4.9, std::nullopt},
        {5.5, 2},
        {100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(caption_at(lines, c.seconds), c.line);
    }
    EXPECT_EQ(caption_at({}, 1.0), std::nullopt);
}

TEST(Captions, FontSizeFollowsTheSettingAndThePicture) {
    const struct {
        const char* size;
        std::uint32_t height;
        double font;
    } cases[] = {{"M", 1080, 48.6}, {"S", 1080, 37.8}, {"L", 1080, 64.8}, {"m", 1080, 48.6}, {"M", 160, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} at {}", c.size, c.height));
        auto painter = CaptionPainter::create(1920, c.height, {.scale = caption_scale(c.size)});
        ASSERT_TRUE(painter) << painter.error();
        EXPECT_NEAR(painter->font_size(), c.font, 1e-4);
    }
}

// A 4 s recording with sound, captioned from 1 to 3: the copy holds 2 s of pictures that all
// decode and 2 s of sound, its transcript is cut to it, and progress rises to 1.
TEST(Captions, CopyHoldsTheKeptPart) {
    const auto dir = scratch("burn-copy");
    const auto source = dir / "Talk.mp4";
    make_recording(source, {.seconds = 4, .size = "640x360"});
    ASSERT_TRUE(write_transcript(source, std::vector<Line>{{0.2, 0.8, "early"}, {1.2, 2.5, "kept"}}));

    Reports reports;
    auto req = request(source, 1.0, 3.0);
    req.progress = reports.callback();
    auto copy = save_captioned_copy(req);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy, dir / "Talk (captioned).mp4");
    EXPECT_EQ(files_in(dir),
              (std::vector<std::string>{"Talk (captioned).mp4", "Talk (captioned).srt",
                                        "Talk (captioned).txt", "Talk.mp4", "Talk.srt", "Talk.txt"}));

    const Ends ends = stream_ends(*copy);
    EXPECT_NEAR(ends.video, 2.0, 0.001);
    EXPECT_EQ(ends.video_packets, 60);
    EXPECT_NEAR(ends.audio, 2.0, 0.05);
    const json streams = probe(*copy, {"-show_streams"})["streams"];
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], 640);
    EXPECT_EQ(streams[1]["sample_rate"], "48000");
    EXPECT_EQ(streams[1]["channels"], 2);
    EXPECT_TRUE(run({"ffmpeg", "-v", "error", "-xerror", "-i", copy->string(), "-f", "null", "-"}));

    EXPECT_EQ(load_transcript(*copy), (std::vector<Line>{{0.2, 1.5, "kept"}}));

    ASSERT_FALSE(reports.fractions.empty());
    EXPECT_EQ(reports.fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(reports.fractions.begin(), reports.fractions.end()));
    EXPECT_GT(reports.fractions.size(), 20u);  // it follows the pictures...
    EXPECT_LE(reports.fractions.size(), 101u); // ...once per whole percent at most
}

// The caption darkens its box (or its outlined text) and leaves the rest of the picture as it
// was: a decoded picture of the copy against the same picture of the recording.
TEST(Captions, DrawnWhereTheStyleSaysOnly) {
    const auto dir = scratch("burn-pixels");
    const auto source = dir / "Talk.mp4";
    make_recording(source, {.seconds = 3, .size = "640x360"});
    ASSERT_TRUE(write_transcript(source, std::vector<Line>{{0, 3, "Captions land where they should"}}));
    const int w = 640, h = 360;
    const std::string plain = luma_at(source, 1.999);
    ASSERT_EQ(plain.size(), std::size_t(w * h));

    const struct {
        const char* name;
        CaptionStyle style;
    } cases[] = {
        {"box at the bottom", {.scale = 0.045f}},
        {"box at the top", {.scale = 0.06f, .top = true}},
        {"outline at the bottom", {.scale = 0.06f, .outline = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the caption goes, as the painter lays it out for this picture.
        auto painter = CaptionPainter::create(w, h, c.style);
        ASSERT_TRUE(painter);
        std::vector<std::uint8_t> y(w * h), uv(w * h / 4);
        painter->draw({{y.data(), uv.data(), uv.data()}, {640, 320, 320}, 640, 360}, 0,
                      "Captions land where they should");
        const CaptionBox box = painter->last_box();
        if (c.style.top)
            EXPECT_NEAR(box.top, 0.06 * h, 0.5);
        else
            EXPECT_NEAR(box.top + box.height, h - 0.06 * h, 0.5);

        auto copy = save_captioned_copy(request(source, 1.0, 3.0, c.style));
        ASSERT_TRUE(copy) << copy.error();
        const std::string burnt = luma_at(*copy, 0.999);
        ASSERT_EQ(burnt.size(), plain.size());
        double inside = 0, outside = 0;
        int inside_n = 0, outside_n = 0;
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                const double diff =
                    std::abs(int(burnt[row * w + col] & 0xff) - int(plain[row * w + col] & 0xff));
                const bool in = col >= box.left + 2 && col < box.left + box.width - 2 && row >= box.top + 2 &&
                                row < box.top + box.height - 2;
                const bool near = col >= box.left - 8 && col < box.left + box.width + 8 &&
                                  row >= box.top - 8 && row < box.top + box.height + 8;
                if (in)
                    inside += diff, ++inside_n;
                else if (!near)
                    outside += diff, ++outside_n;
            }
        ASSERT_GT(inside_n, 0);
        EXPECT_GT(inside / inside_n, c.style.outline ? 25 : 40);
        EXPECT_LT(outside / outside_n, 4);
        fs::remove(*copy);
        fs::remove(fs::path(*copy).replace_extension("srt"));
        fs::remove(fs::path(*copy).replace_extension("txt"));
    }
}

TEST(Captions, RefusalsLeaveNoFile) {
    const auto dir = scratch("burn-refusals");
    const std::vector<Line> lines{{0, 1, "words"}};
    make_recording(dir / "Talk.mp4", {.seconds = 2});
    ASSERT_TRUE(write_transcript(dir / "Talk.mp4", lines));
    make_recording(dir / "Silent page.mp4", {.seconds = 2});
    make_recording(dir / "Empty.mp4", {.seconds = 2});
    ASSERT_TRUE(write_transcript(dir / "Empty.mp4", std::vector<Line>{}));
    make_recording(dir / "Sound.mp4", {.seconds = 2, .video = false});
    ASSERT_TRUE(write_transcript(dir / "Sound.mp4", lines));
    make_recording(dir / "CD.mp4", {.seconds = 2, .sample_rate = 44100});
    ASSERT_TRUE(write_transcript(dir / "CD.mp4", lines));
    make_recording(dir / "Mono.mp4", {.seconds = 2, .channels = 1});
    ASSERT_TRUE(write_transcript(dir / "Mono.mp4", lines));
    write_bytes(dir / "Broken.mp4", "not a video");
    ASSERT_TRUE(write_transcript(dir / "Broken.mp4", lines));
    const auto before = files_in(dir);

    const struct {
        const char* name;
        double start, end;
        std::string_view error;
    } cases[] = {
        {"Silent page", 0, 2, kNoTranscriptToBurn},
        {"Empty", 0, 2, kNoTranscriptToBurn},
        {"Talk", -1, 2, "Keep at least half a second."},
        {"Talk", 1, 1.4, "Keep at least half a second."},
        {"Talk", NAN, 2, "Keep at least half a second."},
        {"Sound", 0, 2, "This recording has no video."},
        {"CD", 0, 2, "Captions can only be added to Vexlo recordings (48 kHz stereo sound)."},
        {"Mono", 0, 2, "Captions can only be added to Vexlo recordings (48 kHz stereo sound)."},
        {"Talk", 5, 9, "There's no video in that part of the recording."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} to {}", c.name, c.start, c.end));
        auto got = save_captioned_copy(request(dir / fmt::format("{}.mp4", c.name), c.start, c.end));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(files_in(dir), before);
    }
    auto broken = save_captioned_copy(request(dir / "Broken.mp4", 0, 1));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Couldn't add the captions: ")) << broken.error();
    EXPECT_EQ(files_in(dir), before);
}

// A cancel made before the burn's thread starts counts, as does one in the middle; either way
// nothing is left behind.
TEST(Captions, CancelLeavesNoFile) {
    const auto dir = scratch("burn-cancel");
    const auto source = dir / "Talk.mp4";
    make_recording(source, {.seconds = 4});
    ASSERT_TRUE(write_transcript(source, std::vector<Line>{{0, 4, "words"}}));
    const auto before = files_in(dir);

    auto early = request(source, 0, 4);
    early.cancel = std::make_shared<std::atomic<bool>>(true);
    auto got = save_captioned_copy(early);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
    EXPECT_EQ(files_in(dir), before);

    auto midway = request(source, 0, 4);
    midway.cancel = std::make_shared<std::atomic<bool>>(false);
    bool part_seen = false;
    midway.progress = [&, cancel = midway.cancel](double fraction) {
        if (fraction < 0.3)
            return;
        // The copy grows under its ".part" name only.
        part_seen = fs::exists(dir / "Talk (captioned).part");
        cancel->store(true);
    };
    got = save_captioned_copy(midway);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
    EXPECT_TRUE(part_seen);
    EXPECT_EQ(files_in(dir), before);
}

// Without sound the copy gets silence as long as its video, even when the end asked for lies
// far past the recording; progress follows the video there is and ends at 1.
TEST(Captions, SilenceOnlyAsLongAsTheVideo) {
    const auto dir = scratch("burn-silent");
    const auto source = dir / "Quiet.mp4";
    make_recording(source, {.seconds = 3, .audio = false});
    ASSERT_TRUE(write_transcript(source, std::vector<Line>{{0, 3, "no sound here"}}));

    Reports reports;
    auto req = request(source, 1.0, 1e12);
    req.progress = reports.callback();
    auto copy = save_captioned_copy(req);
    ASSERT_TRUE(copy) << copy.error();
    const Ends ends = stream_ends(*copy);
    EXPECT_NEAR(ends.video, 2.0, 0.001);
    EXPECT_GT(ends.audio, 1.9);
    EXPECT_LE(ends.audio, ends.video + 0.03);
    EXPECT_LT(fs::file_size(*copy), 4'000'000u);

    ASSERT_GE(reports.fractions.size(), 2u);
    EXPECT_EQ(reports.fractions.back(), 1.0);
    EXPECT_GT(reports.fractions[reports.fractions.size() - 2], 0.9);
}

// Two pictures within half a frame before the start both fall at 0 in the copy: the second is
// left out rather than ending the burn with a muxer error.
TEST(Captions, PicturesMeetingAtOneTimeAreDropped) {
    const auto dir = scratch("burn-same-time");
    const auto source = dir / "Uneven.mp4";
    // 30 fps with the second picture moved to 3.3 ms.
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    const auto inputs = test_inputs({});
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    argv.insert(argv.end(), {"-t", "2", "-vf", "setpts='if(eq(N,1),0.0033333/TB,PTS)'", "-fps_mode",
                             "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-c:a",
                             "aac", "-ac", "2", "-video_track_timescale", "30000", source.string()});
    ASSERT_TRUE(run(argv));
    ASSERT_TRUE(write_transcript(source, std::vector<Line>{{0, 2, "uneven"}}));
    auto copy = save_captioned_copy(request(source, 0.01, 2));
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_TRUE(run({"ffmpeg", "-v", "error", "-xerror", "-i", copy->string(), "-f", "null", "-"}));
    EXPECT_NEAR(stream_ends(*copy).video, 2.0 - 0.01, 0.04);
}

// A still screen records few pictures (here two a second, with sound to 2.42 s): each picture
// of the copy lasts until the next, the last to the end of the kept part, so the copy's length
// and each stream's are the kept span, not a picture's worth longer.
TEST(Captions, CopyOfAStillScreenIsAsLongAsTheKeptSpan) {
    const auto dir = scratch("burn-still");
    const auto source = dir / "Still.mp4";
    ASSERT_TRUE(run({"ffmpeg",       "-v",          "error", "-y",
                     "-f",           "lavfi",       "-i",    "testsrc2=size=320x240:rate=30",
                     "-f",           "lavfi",       "-i",    "sine=frequency=1000:sample_rate=48000",
                     "-t",           "2.42",        "-vf",   "select='not(mod(n,15))'",
                     "-fps_mode",    "passthrough", "-c:v",  "libx264",
                     "-preset",      "veryfast",    "-bf",   "0",
                     "-c:a",         "aac",         "-ac",   "2",
                     source.string()}));
    ASSERT_TRUE(write_transcript(source, std::vector<Line>{{0.2, 2.2, "still"}}));
    const double kept = number(probe(source, {"-show_format"})["format"]["duration"]);
    ASSERT_NEAR(kept, 2.42, 0.03);

    const struct {
        const char* name;
        double start, end, length;
    } cases[] = {{"all of it", 0, kept, kept},
                 {"from the middle", 0.7, 2.1, 1.4},
                 {"past the end", 1.0, 1e6, kept - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto copy = save_captioned_copy(request(source, c.start, c.end));
        ASSERT_TRUE(copy) << copy.error();
        const double frame = 1.0 / 30;
        const json probed = probe(*copy, {"-show_format", "-show_streams"});
        EXPECT_NEAR(number(probed["format"]["duration"]), c.length, frame);
        for (const auto& stream : probed["streams"]) {
            SCOPED_TRACE(stream["codec_type"].get<std::string>());
            EXPECT_NEAR(number(stream["duration"]), c.length, frame);
        }
        EXPECT_TRUE(run({"ffmpeg", "-v", "error", "-xerror", "-i", copy->string(), "-f", "null", "-"}));
        fs::remove(*copy);
    }
}
