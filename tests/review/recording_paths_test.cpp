/*
 * Runs the path, name and move functions for recordings on real files in scratch folders, and
 * compares what they return with what is left on disk. A path or key goes through
 * check_recording_path and a typed name through clean_recording_name, while renames and reserved
 * copy names change the folder itself. Larger sets of cases sit in tables, one row per input, and
 * SCOPED_TRACE names the row in a failure. Later steps often build on files that earlier ones
 * left, so their order matters.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fixtures.hpp"
#include "review/recording_paths.hpp"

using namespace vexlo;
using namespace vexlo::review;
using vexlo::test::read_bytes;
using vexlo::test::scratch;
using vexlo::test::write_bytes;
namespace fs = std::filesystem;

// Acceptance covers direct children of the two folders: sub/b.mp4 exists below rec and is refused,
// while C.MP4 passes because clips, though it lies inside rec, is given as a folder of its own.
// Its ending also shows that the extension is compared without regard to letter case.
TEST(RecordingPaths, ChecksThatAPathIsARecording) {
    const auto dir = scratch("check");
    const auto rec = dir / "Videos", clips = dir / "Videos" / "Clips";
    fs::create_directories(clips);
    fs::create_directories(rec / "sub");
    for (auto p : {rec / "a.mp4", rec / "sub" / "b.mp4", rec / "c.mkv", clips / "C.MP4", rec / "a.txt"})
        write_bytes(p, "x");
    // Right folder and right extension, but not regular files. The link points to a recording that
    // is itself accepted, so a check that followed links would let it through.
    fs::create_directory(rec / "folder.mp4");
    fs::create_symlink(rec / "a.mp4", rec / "link.mp4");
    ::mkfifo((rec / "fifo.mp4").c_str(), 0600);

    // The row with sub/.. leads to the existing a.mp4 and is still refused, unlike those with a
    // doubled separator or a single dot. The embedded NUL needs the explicit length 5: a system
    // call would stop at it and find the real a.mp4, so the check has to look at the whole string.
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {(rec / "a.mp4").string(), true},
        {rec.string() + "//a.mp4", true}, // separators don't matter
        {rec.string() + "/./a.mp4", true},
        {(clips / "C.MP4").string(), true},
        {(rec / "sub" / "b.mp4").string(), false},
        {(rec / "sub" / ".." / "a.mp4").string(), false},
        {(rec / "c.mkv").string(), false},
        {(rec / "a.txt").string(), false},
        {(rec / "gone.mp4").string(), false},
        {(rec / "folder.mp4").string(), false},
        {(rec / "link.mp4").string(), false},
        {(rec / "fifo.mp4").string(), false},
        {"a.mp4", false},
        {(rec / "a.mp4").string() + std::string("\0.mp4", 5), false},
        {(rec / "A.mp4").string(), false}, // letter case matters on this file system
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = check_recording_path(c.path, rec, clips);
        EXPECT_EQ(got.has_value(), c.accepted);
        if (!got) {
            EXPECT_EQ(got.error(), "That recording isn't there any more.");
        }
    }
    // A folder setting with a trailing separator names the same folder.
    EXPECT_TRUE(check_recording_path((rec / "a.mp4").string(), rec.string() + "/", clips));
}

// Every path reads back from its key byte for byte; a path that is valid UTF-8 is its own key,
// so what a page already sends keeps working.
TEST(RecordingPaths, PathKeysNameTheExactBytes) {
    const struct {
        std::string path, key;
    } cases[] = {
        {"/v/Talk.mp4", "/v/Talk.mp4"},
        {"/v/100% sure é.mp4", "/v/100% sure é.mp4"},
        {"/v/%FF.mp4", "/v/%FF.mp4"},
        {"/v/\xff\xfe take.mp4", "file:///v/%FF%FE%20take.mp4"},
        {"/v\xc3/\xe9t\xe9 %.mp4", "file:///v%C3/%E9t%E9%20%25.mp4"},
        {"/v/\xed\xa0\x80.mp4", "file:///v/%ED%A0%80.mp4"}, // a surrogate is not UTF-8
        {"file:x.mp4", "file://file%3Ax.mp4"},
        {"file:///v/a.mp4", "file://file%3A///v/a.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(path_key(c.path), c.key);
        EXPECT_EQ(path_from_key(c.key), fs::path(c.path));
    }
    for (std::string_view bad : {"file:/v/a.mp4", "file:///v/%F.mp4", "file:///v/%GG.mp4", "file:///v/a%"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(path_from_key(bad));
    }

    const auto dir = scratch("keys");
    const auto rec = dir / "Videos", clips = rec / "Clips";
    fs::create_directories(clips);
    const fs::path odd = rec / "\xff\xfe take.mp4";
    write_bytes(odd, "x");
    EXPECT_EQ(check_recording_path(path_key(odd), rec, clips), odd);
    // The name shown for it, sent back, is another (missing) file; so is an encoded NUL.
    EXPECT_FALSE(check_recording_path((rec / "\ufffd\ufffd take.mp4").string(), rec, clips));
    EXPECT_FALSE(check_recording_path(path_key(odd) + "%00.mp4", rec, clips));
}

// Blanks go both before and after the ending is removed: "  Talk.mp4 " loses its outer blanks and
// then ".mp4", and "Talk .mp4" loses the blank that the removed ending leaves behind. At most one
// lower-case ".mp4" comes off, so "Talk.mp4.mp4" keeps one and "Talk.MP4" stays whole. The rest
// must not be empty, hence the refusal of ".mp4" alone.
TEST(RecordingPaths, CleansNewNames) {
    const std::string invisible(kNameInvisible), too_long(kNameTooLong);
    const struct {
        std::string name;
        std::optional<std::string> cleaned;
        std::string error = std::string(kNameRefused);
    } cases[] = {
        {"  Talk.mp4 ", "Talk"},
        {"Talk .mp4", "Talk"},
        {"\u00A0Talk\u3000", "Talk"},
        {"Talk.MP4", "Talk.MP4"},
        {".hidden", ".hidden"},
        {"Talk.mp4.mp4", "Talk.mp4"},
        {"", {}},
        {"   ", {}},
        {".mp4", {}},
        {"a.", {}},
        {"a/b", {}},
        {"a\\b", {}},
        {"what?", {}},
        {"say \"hi\"", {}},
        {"a|b", {}},
        {std::string("a\0b", 3), {}},
        {"a\tb", {}},
        {"a\x7f", {}},
        {"a\u0085b", {}},
        // Invisible format characters would let a name show something other than it is.
        {"Talk\u202Egnp.mp4", {}, invisible}, // reads "Talk4pm.png"
        {"Ta\u200Blk", {}, invisible},
        {"\u200FTalk", {}, invisible},
        {"Talk\u2066x\u2069", {}, invisible},
        {"\uFEFFTalk", {}, invisible},
        {"Talk\U000E0041", {}, invisible},
        {"\U0001F469\u200D\U0001F4BB talk", "\U0001F469\u200D\U0001F4BB talk"}, // a joined emoji
        // A file name holds at most 255 bytes, ".mp4" included.
        {std::string(251, 'a'), std::string(251, 'a')},
        {std::string(252, 'a'), {}, too_long},
        {std::string(300, 'a'), {}, too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = clean_recording_name(c.name);
        ASSERT_EQ(got.has_value(), c.cleaned.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.cleaned);
        } else {
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// Each file starts with its own name as its content, so an entry such as "Talk.srt=Demo.srt" shows
// which file ended up under which name, and that no other file was overwritten.
TEST(RecordingPaths, RenamesWithTranscripts) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // in the recordings folder ("Clips/x" in the clips folder)
        std::string from;
        std::string new_name;
        std::optional<std::string> error;
        std::vector<std::string> after; // every file afterwards, with its content
    };
    // The lists in `after` are in byte order, upper case before lower, to match the sorted result.
    // In a successful row the recording has to come first, because the expected path is cut from
    // after[0]; ".mp4" sorts before ".srt" and ".txt".
    const Case cases[] = {
        {"with both transcripts",
         {"Demo.mp4", "Demo.srt", "Demo.txt"},
         "Demo.mp4",
         " Talk.mp4 ",
         {},
         {"Talk.mp4=Demo.mp4", "Talk.srt=Demo.srt", "Talk.txt=Demo.txt"}},
        {"only the srt follows",
         {"Demo.mp4", "Demo.srt"},
         "Demo.mp4",
         "Talk",
         {},
         {"Talk.mp4=Demo.mp4", "Talk.srt=Demo.srt"}},
        {"case-only rename",
         {"Demo.mp4", "Demo.srt"},
         "Demo.mp4",
         "demo",
         {},
         {"demo.mp4=Demo.mp4", "demo.srt=Demo.srt"}},
        {"two files differing in case",
         {"Demo.mp4", "demo.mp4", "Demo.srt"},
         "Demo.mp4",
         "demo",
         "There's already a recording with that name.",
         {"Demo.mp4=Demo.mp4", "Demo.srt=Demo.srt", "demo.mp4=demo.mp4"}},
        {"onto another recording",
         {"Demo.mp4", "Talk.mp4"},
         "Demo.mp4",
         "Talk",
         "There's already a recording with that name.",
         {"Demo.mp4=Demo.mp4", "Talk.mp4=Talk.mp4"}},
        {"its own name",
         {"Demo.mp4", "Demo.srt"},
         "Demo.mp4",
         "Demo",
         {},
         {"Demo.mp4=Demo.mp4", "Demo.srt=Demo.srt"}},
        {"out of the clips folder",
         {"Clips/Clip.mp4", "Clips/Clip.srt"},
         "Clips/Clip.mp4",
         "Kept",
         {},
         {"Kept.mp4=Clips/Clip.mp4", "Kept.srt=Clips/Clip.srt"}},
        {"refused name",
         {"Demo.mp4"},
         "Demo.mp4",
         "a/b",
         "A name can't be empty, end in a dot, or use \\ / : * ? \" < > |",
         {"Demo.mp4=Demo.mp4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = scratch("rename");
        fs::create_directories(rec / "Clips");
        for (const auto& f : c.files)
            write_bytes(rec / f, f);
        auto got = rename_recording_file(rec / c.from, c.new_name, rec);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, rec / (c.after[0].substr(0, c.after[0].find('='))));
        }
        std::vector<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(rec)) {
            if (entry.is_regular_file())
                after.push_back(fs::relative(entry.path(), rec).string() + "=" + read_bytes(entry.path()));
        }
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after);
    }
}

TEST(RecordingPaths, MoveNeverReplacesUnlessAsked) {
    const auto dir = scratch("rename-file");
    write_bytes(dir / "a", "a");
    write_bytes(dir / "b", "b");
    // rename_file returns an error code, so true means failure and the EXPECT_FALSE below is the
    // move that worked. The refused move must leave "a" in place, since the next one takes it as
    // its source.
    EXPECT_EQ(rename_file(dir / "a", dir / "b", Replace::No), std::errc::file_exists);
    EXPECT_EQ(read_bytes(dir / "b"), "b");
    EXPECT_FALSE(rename_file(dir / "a", dir / "b", Replace::Yes));
    EXPECT_EQ(read_bytes(dir / "b"), "a");
    EXPECT_TRUE(rename_file(dir / "gone", dir / "c", Replace::No));
}

TEST(RecordingPaths, DerivedCopyNames) {
    const auto dir = scratch("derived");
    const auto source = dir / "Talk.mp4";
    // Each call creates the file it names, and that moves the next call on to the following
    // number; the first copy carries none. Talk.mp4 itself is never written, so the source need
    // not exist.
    for (auto expected : {"Talk (trimmed).mp4", "Talk (trimmed 2).mp4", "Talk (trimmed 3).mp4"}) {
        auto got = derived_copy_path(source, "trimmed");
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, dir / expected);
        EXPECT_TRUE(fs::exists(*got)); // reserved
    }
    EXPECT_EQ(*derived_copy_path(source, "captioned"), dir / "Talk (captioned).mp4");

    // Many at once: every one gets a name of its own.
    std::vector<fs::path> names(16);
    {
        // The threads join where this block ends, before names is read. Each writes its own
        // element and the vector doesn't grow, so they need no lock and their references stay
        // valid.
        std::vector<std::jthread> threads;
        for (auto& name : names)
            threads.emplace_back([&] { name = *derived_copy_path(dir / "Many.mp4", "trimmed"); });
    }
    EXPECT_EQ(std::set<fs::path>(names.begin(), names.end()).size(), names.size());

    EXPECT_FALSE(derived_copy_path(dir / "no-such-folder" / "x.mp4", "trimmed"));
}

// A name near the file system's limit (255 bytes) leaves no room for the label: the stem is
// shortened, never inside a character, so the copy and the ".part" file it is written as fit.
TEST(RecordingPaths, DerivedCopyNamesFitTheNameLimit) {
    const auto dir = scratch("derived-long");
    auto e_acute = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "\xc3\xa9";
        return s;
    };
    // The room for a stem is 255 bytes less 5 for ".part", which takes the place of ".mp4", and
    // less the label: 10 bytes for " (trimmed)" leave 240, 12 for " (trimmed 2)" leave 238. The
    // accented stem has 5 single bytes and two per letter, so 117 letters make 239 bytes where a
    // 118th would make 241; the second copy fits 116.
    const struct {
        const char* name;
        std::string stem, first, second; // the stems of the first and the second copy
    } cases[] = {
        {"ASCII", std::string(248, 'a'), std::string(240, 'a'), std::string(238, 'a')},
        {"two-byte characters", "aaaaa" + e_acute(121), "aaaaa" + e_acute(117), "aaaaa" + e_acute(116)},
        {"short enough", std::string(200, 'b'), std::string(200, 'b'), std::string(200, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / (c.stem + ".mp4");
        write_bytes(source, "x");
        auto first = derived_copy_path(source, "trimmed");
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(*first, dir / (c.first + " (trimmed).mp4"));
        // The first copy is still there, so this one gets a number. Its longer label is fitted to
        // the source's stem afresh, which is why two copies of a long name can differ in their
        // stems.
        auto second = derived_copy_path(source, "trimmed");
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ(*second, dir / (c.second + " (trimmed 2).mp4"));
        EXPECT_TRUE(fs::exists(*second));
    }
}
