#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "fixtures.hpp"
#include "review/transcript.hpp"
#include "review/trim.hpp"

using namespace vexlo::review;
using namespace vexlo::test;
using nlohmann::json;
using vexlo::fail;
using vexlo::Result;
namespace fs = std::filesystem;

namespace {

double number(const json& value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

struct Packets {
    std::vector<double> video_times, audio_times;
    std::vector<std::string> video_hashes;
    std::vector<bool> video_keys;
    double video_end = 0; // last video packet's time plus its duration
};

Packets packets(const fs::path& file) {
    Packets p;
    const json probed = probe(file, {"-show_packets", "-show_data_hash", "md5"});
    for (const auto& packet : probed["packets"]) {
        const double t = number(packet["pts_time"]);
        if (packet["codec_type"] == "video") {
            p.video_times.push_back(t);
            p.video_hashes.push_back(packet["data_hash"]);
            p.video_keys.push_back(packet["flags"].get<std::string>().starts_with("K"));
            p.video_end = std::max(p.video_end, t + number(packet["duration_time"]));
        } else {
            p.audio_times.push_back(t);
        }
    }
    return p;
}

// The decoded pictures of the file's video, in order: each one's time in seconds and the
// digest of its pixels.
std::vector<std::pair<double, std::string>> pictures(const fs::path& file) {
    std::vector<std::pair<double, std::string>> out;
    // Every decoded picture with its own time: no frame rate is imposed on the way out.
    const auto md5 = run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-fps_mode",
                          "passthrough", "-enc_time_base", "-1", "-f", "framemd5", "-"});
    if (!md5)
        return out;
    double unit = 0;
    std::istringstream lines(*md5);
    for (std::string line; std::getline(lines, line);) {
        int num = 0, den = 0;
        if (std::sscanf(line.c_str(), "#tb 0: %d/%d", &num, &den) == 2)
            unit = static_cast<double>(num) / den;
        long long dts = 0, pts = 0, duration = 0, size = 0;
        char hash[33] = {};
        if (line[0] != '#' && std::sscanf(line.c_str(), "0, %lld, %lld, %lld, %lld, %32s", &dts, &pts,
                                          &duration, &size, hash) == 5)
            out.emplace_back(static_cast<double>(pts) * unit, hash);
    }
    return out;
}

// A test picture at `rate` pictures a second with a tone, encoded by FFmpeg itself: `seconds`
// long, a key frame every `gop` pictures, `reordered` pictures between them; `extra` options go
// before the file.
bool encode(const fs::path& file, const std::string& seconds, int rate, int gop, int reordered,
            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"ffmpeg",   "-v",
                                  "error",    "-y",
                                  "-f",       "lavfi",
                                  "-i",       fmt::format("testsrc2=size=320x240:rate={}", rate),
                                  "-f",       "lavfi",
                                  "-i",       "sine=frequency=1000:sample_rate=48000",
                                  "-t",       seconds,
                                  "-c:v",     "libx264",
                                  "-preset",  "veryfast",
                                  "-pix_fmt", "yuv420p",
                                  "-bf",      std::to_string(reordered),
                                  "-g",       std::to_string(gop),
                                  "-c:a",     "aac",
                                  "-ac",      "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    return static_cast<bool>(run(args));
}

} // namespace

// A capture's key frames fall just after the whole seconds. The review page keeps its start on
// the times trim_starts lists, so a copy must begin on exactly the picture the page shows at
// that time, end with the last one before the page's end, and last as long as the page keeps.
TEST(Trim, ACopyBeginsAndEndsWhereTheReviewPageSays) {
    const auto dir = scratch("trim-listed");
    const auto source = dir / "Talk.mp4";
    make_recording(source, {.seconds = 6, .key_lag = 0.0098});
    const auto starts = trim_starts(source);
    ASSERT_EQ(starts.size(), 6u);
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], i == 0 ? 0 : i + 0.0098, 1e-9) << i;
    EXPECT_TRUE(trim_starts(dir / "Gone.mp4").empty());
    // Where the file's index can't be trusted for the pictures' times (reordered pictures), the
    // key frames are read: either way the list is the key pictures' own times.
    const auto reordered = dir / "Reordered.mp4";
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "4",
                     "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "30", reordered.string()}));
    for (const auto& file : {source, reordered}) {
        SCOPED_TRACE(file.filename().string());
        std::vector<double> keys;
        const json probed = probe(file, {"-select_streams", "v", "-show_packets"});
        for (const auto& packet : probed["packets"]) {
            if (packet["flags"].get<std::string>().starts_with("K"))
                keys.push_back(number(packet["pts_time"]));
        }
        std::sort(keys.begin(), keys.end());
        const auto listed = trim_starts(file);
        ASSERT_EQ(listed.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_NEAR(listed[i], keys[i], 1e-6) << i;
    }

    const auto original = pictures(source);
    ASSERT_EQ(original.size(), 180u);
    const struct {
        double asked, end;
    } cases[] = {{2.0, 5.0}, {2.0098, 5.0}, {3.5, 5.9}, {0.3, 2}, {4.2, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} to {}", c.asked, c.end));
        // What the page shows and sends: the last listed start at or before the one asked for.
        const double start = *std::prev(std::upper_bound(starts.begin(), starts.end(), c.asked));
        const auto target = dir / "copy.mp4";
        auto begun = trim_recording({source, target, start, c.end});
        ASSERT_TRUE(begun) << begun.error();
        EXPECT_DOUBLE_EQ(*begun, start);

        const auto copy = pictures(target);
        std::vector<std::string> kept;
        for (const auto& [t, hash] : original) {
            if (t >= start - 1e-9 && t < c.end)
                kept.push_back(hash);
        }
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(copy.front().first, 0);
        std::vector<std::string> got;
        for (const auto& picture : copy)
            got.push_back(picture.second);
        EXPECT_EQ(got, kept);
        // The last picture is shown until the page's end (or the recording's), a frame at most.
        EXPECT_NEAR(copy.back().first + 1.0 / 30, std::min(c.end, 6.0098) - start, 1.0 / 30 + 1e-6);
    }
}

// What Vexlo writes beside a recording is the user's: a trimmed copy and a transcript follow
// the umask, and a transcript written again keeps the mode the user gave it.
TEST(Trim, CopiesAndTranscriptsFollowTheUmaskAndKeepTheModeTheyReplace) {
    const auto dir = scratch("trim-mode");
    const auto source = dir / "Talk.mp4";
    make_recording(source);
    const mode_t was = ::umask(027);
    auto mode = [](const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const std::vector<Line> lines{{1, 2, "hello"}};
    ASSERT_TRUE(write_transcript(source, lines));
    auto copy = save_trimmed_copy(source, 1, 3);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(mode(*copy), 0640u) << "trimmed copy";
    EXPECT_EQ(mode(dir / "Talk.srt"), 0640u) << "transcript";
    EXPECT_EQ(mode(dir / "Talk.txt"), 0640u) << "transcript text";
    ::chmod((dir / "Talk.txt").c_str(), 0604);
    ASSERT_TRUE(write_transcript(source, lines));
    EXPECT_EQ(mode(dir / "Talk.txt"), 0604u) << "a transcript written again";
    ::umask(was);
}

// 5.3 to 8 of a recording with a key frame every second: the copy starts at the key frame at
// 5 s, carries the very same compressed pictures, and its transcript moves by 5 s.
TEST(Trim, CopiesFromTheKeyFrameWithoutReencoding) {
    const auto dir = scratch("trim");
    const auto source = dir / "Talk.mp4";
    make_recording(source);
    ASSERT_TRUE(
        write_transcript(source, std::vector<Line>{{1, 2, "before"}, {6, 7, "inside"}, {7.4, 9, "end"}}));

    auto copy = save_trimmed_copy(source, 5.3, 8);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy, dir / "Talk (trimmed).mp4");
    EXPECT_EQ(files_in(dir),
              (std::vector<std::string>{"Talk (trimmed).mp4", "Talk (trimmed).srt", "Talk (trimmed).txt",
                                        "Talk.mp4", "Talk.srt", "Talk.txt"}));

    const Packets in = packets(source), out = packets(*copy);
    ASSERT_FALSE(out.video_times.empty());
    EXPECT_EQ(out.video_times.front(), 0);
    EXPECT_TRUE(out.video_keys.front());
    EXPECT_NEAR(out.video_end, 3.0, 0.001);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < in.video_times.size(); ++i) {
        if (in.video_times[i] >= 5 - 1e-6 && in.video_times[i] < 8 - 1e-6)
            expected.push_back(in.video_hashes[i]);
    }
    EXPECT_EQ(out.video_hashes, expected);
    ASSERT_FALSE(out.audio_times.empty());
    // Sound stored before the key frame's fragment is left out, so it may begin a frame of sound late.
    EXPECT_GE(out.audio_times.front(), 0);
    EXPECT_LT(out.audio_times.front(), 0.05);
    EXPECT_LT(out.audio_times.back(), 3.0);
    const double length = number(probe(*copy, {"-show_format"})["format"]["duration"]);
    EXPECT_NEAR(length, 3.0, 0.05);

    // Every picture decodes.
    const auto frames =
        probe(*copy, {"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames"});
    EXPECT_EQ(frames["streams"][0]["nb_read_frames"], "90");
    EXPECT_TRUE(run({"ffmpeg", "-v", "error", "-xerror", "-i", copy->string(), "-f", "null", "-"}));

    const auto lines = load_transcript(*copy);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0], (Line{1, 2, "inside"}));
    EXPECT_NEAR((*lines)[1].start, 2.4, 1e-9);
    EXPECT_EQ((*lines)[1].end, 3);
}

TEST(Trim, StartsAndEnds) {
    const auto dir = scratch("trim-bounds");
    const auto source = dir / "Talk.mp4";
    make_recording(source);
    const struct {
        double start, end, begins, video_end;
    } cases[] = {
        {5, 6, 5, 1},     // exactly on a key frame
        {0, 1.5, 0, 1.5}, // from the first frame
        {7.2, 100, 7, 3}, // past the end: to the end of every stream
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} to {}", c.start, c.end));
        const auto target = dir / "copy.mp4";
        auto begun = trim_recording({source, target, c.start, c.end});
        ASSERT_TRUE(begun) << begun.error();
        EXPECT_DOUBLE_EQ(*begun, c.begins);
        const Packets out = packets(target);
        ASSERT_FALSE(out.video_times.empty());
        EXPECT_EQ(out.video_times.front(), 0);
        EXPECT_NEAR(out.video_end, c.video_end, 0.001);
        EXPECT_FALSE(fs::exists(dir / "copy.part"));
    }
}

TEST(Trim, TwoAtOnceGiveTwoFiles) {
    const auto dir = scratch("trim-twice");
    const auto source = dir / "Talk.mp4";
    make_recording(source);
    Result<fs::path> a = fail(""), b = fail("");
    {
        std::jthread first([&] { a = save_trimmed_copy(source, 1, 3); });
        std::jthread second([&] { b = save_trimmed_copy(source, 2, 6); });
    }
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ((std::set<fs::path>{*a, *b}),
              (std::set<fs::path>{dir / "Talk (trimmed).mp4", dir / "Talk (trimmed 2).mp4"}));
    EXPECT_NEAR(packets(*a).video_end, 2, 0.001);
    EXPECT_NEAR(packets(*b).video_end, 4, 0.001);
}

TEST(Trim, FailuresLeaveNoFile) {
    const auto dir = scratch("trim-fails");
    make_recording(dir / "Sound.mp4", {.seconds = 3, .video = false});
    make_recording(dir / "Talk.mp4", {.seconds = 3});
    write_bytes(dir / "Talk (trimmed).mp4", "another trim's copy");
    const auto before = files_in(dir);
    const struct {
        const char* name;
        fs::path source;
        double start, end;
        const char* error;
    } cases[] = {
        {"audio only", dir / "Sound.mp4", 0, 2, "There's no video in that part of the recording."},
        {"past the end", dir / "Talk.mp4", 20, 30, "There's no video in that part of the recording."},
        {"too short", dir / "Talk.mp4", 3, 3.4, "Keep at least half a second."},
        {"negative start", dir / "Talk.mp4", -1, 2, "Keep at least half a second."},
        {"not a number", dir / "Talk.mp4", NAN, 2, "Keep at least half a second."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = save_trimmed_copy(c.source, c.start, c.end);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(files_in(dir), before); // and the other copy is untouched
    }
    EXPECT_EQ(read_bytes(dir / "Talk (trimmed).mp4"), "another trim's copy");

    // What isn't a recording is refused, a picture (which the reader would take as one frame
    // of video) as much as a file of no known kind.
    write_bytes(dir / "Broken.mp4", "not a video");
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1",
                     "-c:v", "png", "-f", "image2pipe", (dir / "Picture.mp4").string()}));
    for (const char* name : {"Broken", "Picture"}) {
        SCOPED_TRACE(name);
        auto got = save_trimmed_copy(dir / fmt::format("{}.mp4", name), 0, 2);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), kNotARecording);
        EXPECT_FALSE(fs::exists(dir / fmt::format("{} (trimmed).mp4", name)));
        EXPECT_FALSE(fs::exists(dir / fmt::format("{} (trimmed).part", name)));
    }
}

// A still screen records few pictures: at two a second, a copy from 1.89 s of 3.77 s begins at the
// key frame at 1 s and runs to the recording's end, never shorter than what was kept.
TEST(Trim, ACopyOfAStillScreenKeepsAllItWasAskedFor) {
    const auto dir = scratch("trim-still");
    const auto source = dir / "Still.mp4";
    ASSERT_TRUE(encode(
        source, "3.77", 2, 2, 0,
        {"-avoid_negative_ts", "disabled", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}));
    const double whole = number(probe(source, {"-show_format"})["format"]["duration"]);
    const auto target = dir / "copy.mp4";
    auto begun = trim_recording({source, target, 1.89, whole});
    ASSERT_TRUE(begun) << begun.error();
    const double length = number(probe(target, {"-show_format"})["format"]["duration"]);
    EXPECT_GE(length, whole - 1.89 - 0.02) << "begun at " << *begun << " of " << whole;
    EXPECT_NEAR(length, whole - *begun, 0.05);
}

// A file cut elsewhere without re-encoding begins at the key frame before its cut, the pictures
// up to the cut hidden by an edit list. What a copy begins with, and lasts, is what players show:
// never a picture the source hides.
TEST(Trim, ACopyOfACutFileShowsOnlyWhatTheFileShows) {
    const auto dir = scratch("trim-cut");
    // Without reordered pictures the key frames come from the file's index; with them, from the
    // pictures read. Three is the encoder's own default.
    for (int reordered : {0, 2, 3}) {
        SCOPED_TRACE(fmt::format("{} reordered pictures", reordered));
        const auto whole = dir / "Whole.mp4";
        const auto source = dir / "Cut.mp4";
        fs::remove(whole);
        fs::remove(source);
        ASSERT_TRUE(encode(whole, "10", 30, 30, reordered));
        ASSERT_TRUE(run(
            {"ffmpeg", "-v", "error", "-ss", "1.5", "-i", whole.string(), "-c", "copy", source.string()}));

        const auto starts = trim_starts(source);
        ASSERT_GE(starts.size(), 2u);
        EXPECT_NEAR(starts[0], 0, 1e-6) << "the first picture shown, not the hidden key frame before it";
        EXPECT_NEAR(starts[1], 0.5, 1e-6);

        const auto shown = pictures(source);
        ASSERT_FALSE(shown.empty());
        ASSERT_NEAR(shown.front().first, 0, 1e-6);
        const struct {
            double start, end, begins;
        } cases[] = {{0, 5, 0}, {0.2, 5, 0}, {0.5, 4, 0.5}, {2.7, 8.5, 2.5}, {1.5, 6, 1.5}};
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} to {}", c.start, c.end));
            const auto target = dir / "copy.mp4";
            auto begun = trim_recording({source, target, c.start, c.end});
            ASSERT_TRUE(begun) << begun.error();
            EXPECT_NEAR(*begun, c.begins, 1e-6);
            std::vector<std::string> expected, got;
            for (const auto& [t, hash] : shown) {
                if (t >= c.begins - 1e-6 && t < c.end - 1e-6)
                    expected.push_back(hash);
            }
            const auto copy = pictures(target);
            ASSERT_FALSE(copy.empty());
            EXPECT_NEAR(copy.front().first, 0, 1e-6);
            for (const auto& picture : copy)
                got.push_back(picture.second);
            // Every picture shown before the end, the reordered ones stored after the first
            // picture past it too, and none after it.
            EXPECT_EQ(got, expected);
            EXPECT_NEAR(copy.back().first, std::min(c.end, 8.5) - c.begins - 1.0 / 30, 1e-3);
            const double length = number(probe(target, {"-show_format"})["format"]["duration"]);
            EXPECT_NEAR(length, std::min(c.end, 8.5) - c.begins, 0.05);
            EXPECT_TRUE(run({"ffmpeg", "-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}));
        }
    }
}
