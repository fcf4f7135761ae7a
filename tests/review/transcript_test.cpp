/*
 * Checks how a transcript travels between a list of timed lines and the .srt and .txt files beside
 * a recording. Times and cues are first tried as bare strings; then write_transcript puts real
 * files in a scratch folder, and load_transcript or read_transcript reads the .srt back. The last
 * part cuts a transcript to a time range, in memory and then from file to file. An empty list and
 * no list at all are different results throughout: the first is a transcript without lines, the
 * second means none could be read.
 */
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "review/transcript.hpp"

using namespace vexlo::review;
using vexlo::test::read_bytes;
using vexlo::test::scratch;

// The results are those of rounding to whole milliseconds before splitting into fields: 59.9996 s
// becomes 60000 ms and so 00:01:00,000, never 59 seconds and 1000 ms. Hours don't wrap at a day or
// at two digits, and a negative time or NaN is written as zero.
TEST(Transcript, SrtTime) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.5, "00:00:00,500"},     {3725.25, "01:02:05,250"}, {-3, "00:00:00,000"},
        {360000, "100:00:00,000"}, {0.0005, "00:00:00,001"},  {NAN, "00:00:00,000"},
        {59.9996, "00:01:00,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(srt_time(c.seconds), c.text);
    }
}

// The exact bytes of both files, for the two separators of the plain text.
TEST(Transcript, WritesGoldenFiles) {
    const auto dir = scratch("golden");
    const auto recording = dir / "Demo.mp4";
    const struct {
        double second_start;
        const char* txt;
    } cases[] = {
        {2.5, "A B\r\n"}, {3.5, "A\r\n\r\nB\r\n"}, // a gap of exactly 1.5 s is a paragraph
    };
    // The gap runs from the end of one line to the start of the next: 2.5 - 2 = 0.5 s gives a
    // space, 3.5 - 2 = 1.5 s a blank line. Both rounds write to the same recording, so the second
    // also has to replace the first one's files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_start);
        const std::vector<Line> lines{{0, 2, "A"}, {c.second_start, 4, "B"}};
        ASSERT_TRUE(write_transcript(recording, lines));
        EXPECT_EQ(read_bytes(dir / "Demo.srt"),
                  "1\r\n00:00:00,000 --> 00:00:02,000\r\nA\r\n\r\n2\r\n00:00:0" +
                      std::string(c.second_start == 2.5 ? "2,500" : "3,500") +
                      " --> 00:00:04,000\r\nB\r\n\r\n");
        EXPECT_EQ(read_bytes(dir / "Demo.txt"), c.txt);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Demo.part"));

    // Blanks around a text are trimmed in the .srt only; a line break inside a text never splits
    // the line in either file.
    const std::vector<Line> odd{{1, 2, " hi "}, {2, 3, "two\r\nlines\nhere"}};
    ASSERT_TRUE(write_transcript(recording, odd));
    EXPECT_EQ(read_bytes(dir / "Demo.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nhi\r\n\r\n"
                                            "2\r\n00:00:02,000 --> 00:00:03,000\r\ntwo lines here\r\n\r\n");
    // The two blanks of " hi " stay here and the separator adds another after them, hence two
    // spaces before "two". A \r\n pair counts as one break and becomes one space.
    EXPECT_EQ(read_bytes(dir / "Demo.txt"), " hi  two lines here\r\n");
    EXPECT_EQ(load_transcript(recording), (std::vector<Line>{{1, 2, "hi"}, {2, 3, "two lines here"}}));

    // No lines still write both files, and loading gives an empty list rather than nothing, so a
    // recording without speech can be told from one never transcribed.
    ASSERT_TRUE(write_transcript(recording, {}));
    EXPECT_EQ(read_bytes(dir / "Demo.srt"), "");
    EXPECT_EQ(read_bytes(dir / "Demo.txt"), "");
    EXPECT_EQ(load_transcript(recording), std::vector<Line>{});
}

TEST(Transcript, FailedSrtWriteLeavesTheTxtAlone) {
    // The .srt has to be written before the .txt: when it fails, the old text is still whole, and
    // the two files never come from different runs.
    const auto dir = scratch("srt-fails");
    std::filesystem::create_directory(dir / "Demo.srt"); // a folder can't be replaced by a file
    vexlo::test::write_bytes(dir / "Demo.txt", "old\r\n");
    EXPECT_FALSE(write_transcript(dir / "Demo.mp4", std::vector<Line>{{0, 1, "new"}}));
    EXPECT_EQ(read_bytes(dir / "Demo.txt"), "old\r\n");
    EXPECT_EQ(load_transcript(dir / "Demo.mp4"), std::nullopt);
}

TEST(Transcript, ParsesTimes) {
    // The part after the comma or dot is a count of milliseconds, not a decimal fraction:
    // "1:2:3,4" is 3600 + 120 + 3 + 0.004 s. It can't be left out, nor can any of the first three
    // fields, while a fourth is ignored. In the overflow rows 1e308 minutes times 60 is already
    // past the largest double.
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"00:00:01,250", 1.25},
        {"00:00:01.250", 1.25},
        {"1:2:3,4", 3723.004},
        {" 00:00:02,000 ", 2.0},
        {"00:01,000", {}},
        {"00:00:01", {}},
        {"00:00:01,000 X1:10", {}},
        {"a:00:01,000", {}},
        {"00:00:01:99,500", 1.5},
        {"nan:00:00,000", {}},
        // Each field is finite but the sum is not: a time past what a double holds.
        {"160:1e+308:1,132", {}},
        {"1e308:00:00,000", {}},
        {"-1e308:-1e308:0,0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_srt_time(c.text);
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9);
        }
    }
}

TEST(Transcript, ParsesFiles) {
    // A cue ends at a truly empty line; a line holding one blank doesn't end it, so the next
    // number and timing become part of the text. The cue number isn't checked (7 comes first in
    // one row), and text lines are trimmed and joined with a space. A timing line that can't be
    // parsed costs that cue alone, and the following ones are still read.
    const struct {
        const char* name;
        std::string text;
        std::vector<Line> lines;
    } cases[] = {
        {"plain",
         "1\n00:00:00,000 --> 00:00:02,000\nA\n\n2\n00:00:02,500 --> 00:00:04,000\nB\n\n",
         {{0, 2, "A"}, {2.5, 4, "B"}}},
        {"byte-order marks and CRLF",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "1\r\n00:00:00,000 --> 00:00:02,000\r\nA\r\n\r\n2\r\n00:00:02,500 --> "
         "00:00:04,000\r\nB\r\n",
         {{0, 2, "A"}, {2.5, 4, "B"}}},
        {"cue without text", "1\n00:00:01,000 --> 00:00:02,000\n\n", {{1, 2, ""}}},
        {"text lines joined", "7\n00:00:01.000-->00:00:02.000\n  two \n\n", {{1, 2, "two"}}},
        {"several text lines",
         "1\n00:00:01,000 --> 00:00:02,000\none\n  two  \nthree --> four\n",
         {{1, 2, "one two three --> four"}}},
        {"position hint drops the cue",
         "1\n00:00:01,000 --> 00:00:02,000 X1:10\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{3, 4, "B"}}},
        {"blank-only line joins two cues",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n \n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{1, 2, "A 2 00:00:03,000 --> 00:00:04,000 B"}}},
        {"no timing line", "hello\n\n\n\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_srt(c.text), c.lines);
    }

    const auto dir = scratch("parse-files");
    EXPECT_EQ(load_transcript(dir / "missing.mp4"), std::nullopt);
    vexlo::test::write_bytes(dir / "latin.srt", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n");
    EXPECT_EQ(load_transcript(dir / "latin.mp4"), std::nullopt); // not UTF-8
}

// A file past the reader's limits is refused whole with a sentence; one at the limits reads.
TEST(Transcript, RefusesFilesPastItsLimits) {
    // The seconds wrap at 60 to keep two digits, so start times repeat and jump back; the reader
    // takes cues in file order all the same.
    auto cues = [](std::size_t count, std::string_view text) {
        std::string srt;
        for (std::size_t i = 0; i < count; ++i)
            srt +=
                fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},500\n{}\n\n", i + 1, i % 60, i % 60, text);
        return srt;
    };
    const std::string at_limit(max_line_chars, 'a');
    std::string wide_utf8; // as many characters as allowed, in twice as many bytes
    for (std::size_t i = 0; i < max_line_chars; ++i)
        wide_utf8 += "\xC3\xA9";
    const struct {
        const char* name;
        std::string srt;
        std::optional<std::size_t> lines; // none: refused
        const char* sentence;
    } cases[] = {
        {"as many lines as allowed", cues(max_transcript_lines, "hi"), max_transcript_lines, ""},
        {"one line too many",
         cues(max_transcript_lines + 1, "hi"),
         {},
         "This transcript is too long to open: it has over 20,000 lines."},
        {"a line as long as allowed", cues(2, at_limit), 2, ""},
        {"long in bytes, not in characters", cues(1, wide_utf8), 1, ""},
        {"a line too long",
         cues(1, at_limit + "a"),
         {},
         "This transcript can't be opened: one of its lines is over 4096 characters."},
        {"too many bytes",
         std::string(max_transcript_bytes + 1, '\n'),
         {},
         "This transcript is too large to open: it is over 4 MB."},
    };
    const auto dir = scratch("limits");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vexlo::test::write_bytes(dir / "Talk.srt", c.srt);
        // The result has two layers: an error carries the sentence for a refused file, and a
        // success may still hold no transcript, hence the two assertions. load_transcript folds a
        // refusal into "none".
        const auto read = read_transcript(dir / "Talk.mp4");
        if (c.lines) {
            ASSERT_TRUE(read) << read.error();
            ASSERT_TRUE(*read);
            EXPECT_EQ((*read)->size(), *c.lines);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.sentence);
            EXPECT_EQ(load_transcript(dir / "Talk.mp4"), std::nullopt);
        }
    }
}

// Negative and reversed times never leave the reader.
TEST(Transcript, MakesTimesUsable) {
    // Each time is first raised to zero, then the end to at least the start: 5 to 2 becomes 5 to
    // 5, and -5 to -1 becomes 0 to 0.
    const struct {
        const char* timing;
        double start, end;
    } cases[] = {
        {"00:00:-5,000 --> 00:00:02,000", 0, 2}, {"00:00:05,000 --> 00:00:02,000", 5, 5},
        {"00:00:-5,000 --> 00:00:-1,000", 0, 0}, {"00:-10:00,000 --> 00:00:03,000", 0, 3},
        {"00:00:01,000 --> 00:00:02,000", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timing);
        EXPECT_EQ(parse_srt_cue(fmt::format("1\n{}\nA", c.timing)), (Line{c.start, c.end, "A"}));
    }
}

TEST(Transcript, CutsToARange) {
    const std::vector<Line> lines{
        {10, 12, "a"}, {10, 10.8, "b"}, {10.6, 11, "c"}, {19, 25, "d"}, {25, 26, "e"}};
    const std::vector<Line> kept{{0, 1.5, "a"}, {0.1, 0.5, "c"}, {8.5, 9.5, "d"}};
    // Times are clipped to 10.5 to 20 and then counted from 10.5: "a" runs from 10.5 to 12 and
    // becomes 0 to 1.5. Of "b" just 0.3 s is left, too little to keep, while the 0.4 s of "c"
    // stays; "e" lies outside.
    const auto cut = cut_lines(lines, 10.5, 20);
    ASSERT_EQ(cut.size(), kept.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(cut[i].start, kept[i].start, 1e-9);
        EXPECT_NEAR(cut[i].end, kept[i].end, 1e-9);
        EXPECT_EQ(cut[i].text, kept[i].text);
    }

    // A time that is not a number gives way to the range.
    const auto odd = cut_lines(std::vector<Line>{{NAN, 15, "x"}}, 10, 20);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].start, 0);
    EXPECT_EQ(odd[0].end, 5);

    // The copy's files: written from the source's, empty when nothing is kept, none without a source
    // transcript.
    const auto dir = scratch("cut");
    ASSERT_TRUE(write_transcript(dir / "Talk.mp4", lines));
    cut_transcript(dir / "Talk.mp4", dir / "Talk (trimmed).mp4", 10.5, 20);
    EXPECT_EQ(load_transcript(dir / "Talk (trimmed).mp4")->size(), 3u);
    cut_transcript(dir / "Talk.mp4", dir / "Late.mp4", 100, 110);
    EXPECT_EQ(read_bytes(dir / "Late.srt"), "");
    EXPECT_EQ(read_bytes(dir / "Late.txt"), "");
    cut_transcript(dir / "None.mp4", dir / "None (trimmed).mp4", 0, 5);
    EXPECT_FALSE(std::filesystem::exists(dir / "None (trimmed).srt"));
}
