#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

#include "fixtures.hpp"
#include "platform/media/media_file.hpp"
#include "review/library.hpp"
#include "review/transcript.hpp"

using namespace vexlo::review;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

void set_mtime(const fs::path& path, std::int64_t unix_seconds) {
    const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(Library, Base64) {
    const struct {
        std::string bytes, text;
    } cases[] = {{"abc", "YWJj"},
                 {"ab", "YWI="},
                 {"a", "YQ=="},
                 {"", ""},
                 {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}),
                  c.text);
    }
}

TEST(Library, ItemJsonKeepsItsKeyOrder) {
    RecentItem item{"/v/a.mp4", "a", 1.5, 42, std::nullopt, std::nullopt, false};
    RecentItem full{"/v/b.mp4", "b", 2.0, 0, 3.25, Thumb{1, 1, "AAAA"}, true};
    RecentItem odd{"/v/c.mp4", "", NAN, 0, INFINITY, std::nullopt, false};
    EXPECT_EQ(
        serialize_recent_items(std::vector{item, full, odd}).dump(),
        R"([{"path":"/v/a.mp4","name":"a","megabytes":1.5,"modified":42,"seconds":null,"thumb":null,"transcript":false},)"
        R"({"path":"/v/b.mp4","name":"b","megabytes":2.0,"modified":0,"seconds":3.25,"thumb":[1,1,"AAAA"],"transcript":true},)"
        R"({"path":"/v/c.mp4","name":"","megabytes":null,"modified":0,"seconds":null,"thumb":null,"transcript":false}])");
}

// A folder with 12 recordings among things that are not recordings.
TEST(Library, ListsTheNewestRecordings) {
    const auto dir = scratch("library");
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = i == 11 ? "Clip.MP4" : i == 10 ? "a.Mp4" : fmt::format("Rec {:02}.mp4", i);
        make_recording(dir / name, {.seconds = 2 + i * 0.1});
        set_mtime(dir / name, 1'700'000'000 + i * 60); // the last made is the newest
        names.push_back(name);
    }
    ::mkfifo((dir / "x1.mp4").c_str(), 0600);
    set_mtime(dir / "x1.mp4", 1'800'000'000);
    fs::create_symlink(dir / "Rec 00.mp4", dir / "link.mp4");
    fs::create_directory(dir / "x.mp4");
    make_recording(dir / "a.mp4.part", {.seconds = 1});
    write_bytes(dir / "notes.txt", "x");
    write_bytes(dir / "Rec 00 (captioned).mp4", ""); // a copy's name, kept while it is made
    for (auto p : {"link.mp4", "x.mp4", "a.mp4.part", "notes.txt", "Rec 00 (captioned).mp4"})
        set_mtime(dir / p, 1'800'000'000);
    ASSERT_TRUE(write_transcript(dir / "Rec 09.mp4", std::vector<Line>{{0, 1, "hi"}}));

    const auto items = list_recent(dir);
    ASSERT_EQ(items.size(), 8u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const fs::path path = dir / names[11 - i];
        SCOPED_TRACE(path);
        EXPECT_EQ(item.path, path.string());
        EXPECT_EQ(item.name, path.stem().string());
        EXPECT_EQ(item.modified, (1'700'000'000 + std::int64_t(11 - i) * 60) * 1000);
        EXPECT_DOUBLE_EQ(item.megabytes, static_cast<double>(fs::file_size(path)) / 1e6);
        EXPECT_EQ(item.transcript, names[11 - i] == "Rec 09.mp4");
        const double probed =
            std::stod(probe(path, {"-show_format"})["format"]["duration"].get<std::string>());
        ASSERT_TRUE(item.seconds);
        EXPECT_NEAR(*item.seconds, probed, 0.05);
        ASSERT_TRUE(item.thumb);
        EXPECT_EQ(item.thumb->w, 144u); // 320 × 240 fits as 144 × 108
        EXPECT_EQ(item.thumb->h, 108u);
        const auto rgba = base64_decode(item.thumb->rgba_base64);
        ASSERT_EQ(rgba.size(), std::size_t{144} * 108 * 4);
        for (std::size_t p = 3; p < rgba.size(); p += 4)
            ASSERT_EQ(rgba[p], 255);
    }

    EXPECT_TRUE(list_recent(dir / "missing").empty());
}

TEST(Library, UnreadableFilesAndOldDates) {
    const auto dir = scratch("library-odd");
    write_bytes(dir / "broken.mp4", "not a video at all");
    set_mtime(dir / "broken.mp4", -86400); // 1969
    make_recording(dir / "sound.mp4", {.seconds = 1, .video = false});
    set_mtime(dir / "sound.mp4", 100);

    const auto items = list_recent(dir);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "sound");
    EXPECT_EQ(items[0].modified, 100'000);
    EXPECT_TRUE(items[0].seconds);
    EXPECT_FALSE(items[0].thumb);
    EXPECT_EQ(items[1].name, "broken");
    EXPECT_EQ(items[1].modified, 0);
    EXPECT_FALSE(items[1].seconds);
    EXPECT_FALSE(items[1].thumb);
}

// A FIFO put where a recording or its transcript is read (a blocking open would hang the reader
// for good) and a link planted at its name are both refused at once.
TEST(Library, SpecialFilesInPlaceOfARecordingAreRefusedAtOnce) {
    const auto dir = scratch("library-special");
    make_recording(dir / "real.mp4", {.seconds = 1});
    write_bytes(dir / "real.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
    ASSERT_TRUE(vexlo::platform::media::MediaFile::open(dir / "real.mp4"));
    ASSERT_TRUE(load_transcript(dir / "real.mp4"));
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.srt").c_str(), 0600), 0);
    fs::create_symlink(dir / "real.mp4", dir / "link.mp4");
    fs::create_symlink(dir / "real.srt", dir / "link.srt");
    for (const char* name : {"fifo.mp4", "link.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(vexlo::platform::media::MediaFile::open(dir / name));
        EXPECT_FALSE(load_transcript(dir / name));
    }

    // The list says "has a transcript" only where the review window opens one.
    make_recording(dir / "piped.mp4", {.seconds = 1});
    make_recording(dir / "linked.mp4", {.seconds = 1});
    ASSERT_EQ(::mkfifo((dir / "piped.srt").c_str(), 0600), 0);
    fs::create_symlink(dir / "real.srt", dir / "linked.srt");
    std::map<std::string, bool> listed;
    for (const auto& item : list_recent(dir))
        listed[item.name] = item.transcript;
    EXPECT_EQ(listed["real"], true);
    EXPECT_EQ(listed["piped"], false);
    EXPECT_EQ(listed["linked"], false);
    EXPECT_FALSE(load_transcript(dir / "linked.mp4"));
}

// A file is read again only when its size or modification time changed.
TEST(Library, ReadsAFileAgainOnlyWhenItChanged) {
    const auto dir = scratch("library-cache");
    const fs::path file = dir / "Talk.mp4";
    make_recording(file, {.seconds = 1});
    set_mtime(file, 1'700'000'000);
    auto first = list_recent(dir);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].thumb);

    // The same size and time with other bytes: the picture read before is kept.
    const auto size = fs::file_size(file);
    write_bytes(file, std::string(size, 'x'));
    set_mtime(file, 1'700'000'000);
    auto again = list_recent(dir);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_TRUE(again[0].thumb);
    EXPECT_EQ(again[0].thumb->rgba_base64, first[0].thumb->rgba_base64);
    EXPECT_EQ(again[0].seconds, first[0].seconds);

    // A new modification time: it is read again, and those bytes hold no picture.
    set_mtime(file, 1'700'000'001);
    auto changed = list_recent(dir);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_FALSE(changed[0].thumb);
    EXPECT_FALSE(changed[0].seconds);

    // A new size with the old time: read again too.
    make_recording(file, {.seconds = 1, .size = "100x50"});
    set_mtime(file, 1'700'000'000);
    auto resized = list_recent(dir);
    ASSERT_EQ(resized.size(), 1u);
    ASSERT_TRUE(resized[0].thumb);
    EXPECT_EQ(resized[0].thumb->w, 100u); // never made larger than the video
    EXPECT_EQ(resized[0].thumb->h, 50u);
}

// A file cut elsewhere without re-encoding keeps pictures from the key frame before its cut and
// hides them with an edit list: its thumbnail is the first picture it shows (frame 45, where it
// was cut), not a hidden one nor the next key frame (frame 60). Each frame's grey is twice its
// number.
TEST(Library, TheThumbnailOfAFileCutElsewhereIsTheFirstPictureItShows) {
    const auto dir = scratch("library-cut");
    const auto source = dir / "source.mp4";
    const auto cut = dir / "cut.mp4";
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "nullsrc=s=64x48:r=30,geq=lum='2*N':cb=128:cr=128", "-t", "3", "-c:v", "libx264", "-g",
                     "60", "-pix_fmt", "yuv420p", source.string()}));
    ASSERT_TRUE(run(
        {"ffmpeg", "-v", "error", "-y", "-ss", "1.5", "-i", source.string(), "-c", "copy", cut.string()}));
    auto file = vexlo::platform::media::MediaFile::open(cut);
    ASSERT_TRUE(file);
    auto picture = file->first_picture(64, 48);
    ASSERT_TRUE(picture);
    // The middle pixel's red, from video-range grey: frame 45 gives about 86, frame 60 about 121.
    const auto red = picture->rgba[(std::size_t{24} * picture->width + 32) * 4];
    EXPECT_NEAR(red, (90 - 16) * 255.0 / 219, 8);
}
