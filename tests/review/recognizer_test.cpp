// Speech recognition: the segment rules, the thread and language rules, the processor check,
// and the real library on a generated model (random weights: it proves loading, recognition,
// progress and cancel, not accuracy).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "review/models.hpp"
#include "review/recognizer.hpp"

namespace vexlo::review {
namespace {

namespace fs = std::filesystem;

// One sentence for several causes: the last test here expects it for random content, for a missing
// file and for a file name that isn't UTF-8.
constexpr const char* kLoadFailed =
    "Couldn't load the speech model. Remove it in More \u203a Transcription and try again.";

TEST(SegmentLine, KeepsSpeechAndDropsTheRest) {
    struct Case {
        const char* name;
        Segment segment;
        // No value means the segment must be dropped altogether, which differs from a line with
        // empty text.
        std::optional<Line> line;
    };
    // Segment times are in hundredths of a second and line times in seconds, so 150 and 320 become
    // 1.5 and 3.2. The no-speech limit is inclusive: 0.6 is kept and 0.61 dropped. Brackets or
    // parentheses drop a segment only when they enclose all of its text, and the stray byte E9 is
    // replaced by U+FFFD (EF BF BD) instead of losing the line.
    const Case cases[] = {
        {"plain", {" Hello there. ", 150, 320, 0.1f}, Line{1.5, 3.2, "Hello there."}},
        {"no-speech probability at the limit", {"Hi", 0, 100, 0.6f}, Line{0, 1, "Hi"}},
        {"probably not speech", {"Hi", 0, 100, 0.61f}, std::nullopt},
        {"blank", {" \t ", 0, 100, 0}, std::nullopt},
        {"sound description in brackets", {" [MUSIC] ", 0, 100, 0}, std::nullopt},
        {"sound description in parentheses", {"(laughs)", 0, 100, 0}, std::nullopt},
        {"parenthesised word then speech", {"(sighs) Fine.", 0, 100, 0}, Line{0, 1, "(sighs) Fine."}},
        {"bracket only at the start", {"[a] b", 0, 100, 0}, Line{0, 1, "[a] b"}},
        {"invalid UTF-8", {"caf\xE9", 0, 100, 0}, Line{0, 1, "caf\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segment_line(c.segment), c.line);
    }
}

TEST(MergeSegments, JoinsShortLinesUntilAFinalStop) {
    // The lengths sit on either side of the limit: 45 + 44 = 89 joins and 45 + 45 = 90 doesn't.
    // The joining space isn't counted, since the joined line of the first pair is itself 90 bytes
    // long.
    const std::string s45(45, 'x'), s44(44, 'y');
    struct Case {
        const char* name;
        std::vector<Line> in;
        std::vector<Line> out;
    };
    // A stop is looked for at the end of the line built so far: "three." still joins "one two",
    // and only the segment after it starts a new line.
    const Case cases[] = {
        {"empty", {}, {}},
        {"three short segments, the last with a full stop, then a new line",
         {{0, 1, "one"}, {1, 2, "two"}, {2, 3, "three."}, {3, 4, "four"}},
         {{0, 3, "one two three."}, {3, 4, "four"}}},
        {"question and exclamation marks end a line",
         {{0, 1, "why?"}, {1, 2, "yes!"}, {2, 3, "so"}},
         {{0, 1, "why?"}, {1, 2, "yes!"}, {2, 3, "so"}}},
        {"89 bytes together still join", {{0, 1, s45}, {1, 2, s44}}, {{0, 2, s45 + " " + s44}}},
        {"90 bytes together start a new line", {{0, 1, s45}, {1, 2, s45}}, {{0, 1, s45}, {1, 2, s45}}},
        {"the end is the larger of the two", {{0, 5, "a"}, {1, 2, "b"}}, {{0, 5, "a b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_segments(c.in), c.out);
    }
}

TEST(ThreadCount, HalfTheProcessorsAtMostEight) {
    // Half is rounded down but never below one, so 3 gives 1 and 1 gives 1 as well. A count of 0
    // gives 2, and 32 would give 16 but is held at 8.
    const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 1},  {2, 1},  {3, 1},
                                              {4, 2}, {12, 6}, {16, 8}, {32, 8}};
    for (auto [logical, threads] : cases) {
        SCOPED_TRACE(logical);
        EXPECT_EQ(thread_count(logical), threads);
    }
    // The real count depends on the machine, so only its lower bound can be checked.
    EXPECT_GE(logical_processors(), 1u);
}

TEST(ModelLanguage, EnglishOnlyModelsAreRunInEnglish) {
    // Walking the app's own table covers a model added to it later without a change here.
    for (const auto& model : speech_models()) {
        SCOPED_TRACE(model.file);
        const bool english = model.name.ends_with(".en");
        // The expected language comes from the row's name while the function sees only a path, so
        // a row's file name has to tell English-only models apart too. The test puts no file at
        // that path.
        EXPECT_EQ(model_language(fs::path("/m") / std::string(model.file)), english ? "en" : "auto");
    }
}

TEST(ProcessorCheck, AnyMissingSetGivesTheFullList) {
    // The sentence names four sets although six are checked: a processor lacking only sse42 or avx
    // gets this same list.
    const std::string sentence =
        "This computer's processor is too old to transcribe (it needs avx2, fma, f16c, bmi2).";
    const CpuFeatures all{true, true, true, true, true, true};
    EXPECT_EQ(processor_too_old(all), std::nullopt);
    // Each pass starts from a full set and clears one member, so every set is shown to be required
    // by itself. A field added to CpuFeatures has to be added to this list by hand.
    for (bool CpuFeatures::*member : {&CpuFeatures::sse42, &CpuFeatures::avx, &CpuFeatures::avx2,
                                      &CpuFeatures::fma, &CpuFeatures::f16c, &CpuFeatures::bmi2}) {
        CpuFeatures cpu = all;
        cpu.*member = false;
        EXPECT_EQ(processor_too_old(cpu), sentence);
    }
    // The machine that runs these tests runs recognition below, so it must pass.
    EXPECT_EQ(processor_too_old(cpu_features()), std::nullopt);
}

// Samples of a file of raw 32-bit floats.
std::vector<float> read_samples(const fs::path& file) {
    // A file that can't be opened gives an empty vector, not an error; the size assertion in the
    // first recognition test catches that.
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Whole division leaves out an incomplete sample at the end: 10 bytes would give 2 floats.
    std::vector<float> samples(bytes.size() / sizeof(float));
    // Copying the bytes avoids reading floats through a char pointer, which the language's
    // aliasing rules don't allow.
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The samples are read once and shared by the suite's tests, which only read them. The recognizer
// is a plain member, so each test gets a new one.
class WhisperRecognizerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { speech = new std::vector<float>(read_samples(TEST_SPEECH_16K)); }
    static void TearDownTestSuite() { delete speech; }
    static std::vector<float>* speech;

    std::unique_ptr<Recognizer> recognizer = whisper_recognizer();
};
std::vector<float>* WhisperRecognizerTest::speech = nullptr;

TEST_F(WhisperRecognizerTest, RecognisesSpeechWithProgress) {
    ASSERT_EQ(speech->size(), 3u * 16000) << "3 s of speech at 16 kHz";
    // Both models go through the same recognizer, so the second pass also shows that it can change
    // models between calls.
    for (const char* model : {TEST_SPEECH_MODEL_EN, TEST_SPEECH_MODEL_MULTI}) {
        SCOPED_TRACE(model);
        std::vector<float> reports;
        std::atomic<bool> cancel{false};
        auto lines = recognizer->recognize(
            model, *speech, [&](float p) { reports.push_back(p); }, cancel);
        ASSERT_TRUE(lines) << lines.error();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), 0.0f);
        // Equal neighbours count as sorted, so a repeated value is fine but a step back is not.
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_LE(reports.back(), 1.0f);
        // With random weights neither the text nor the number of lines can be foreseen, so only
        // the times are checked and an empty result passes.
        for (const Line& line : *lines) {
            EXPECT_LE(line.start, line.end);
            // The bound is 30 s, not the 3 s of the sample, because Whisper works on windows of 30
            // s and a segment may end past the audio.
            EXPECT_LE(line.end, 30.0);
        }
    }
}

TEST_F(WhisperRecognizerTest, CancelAtTheFirstProgressGivesCancelled) {
    std::atomic<bool> cancel{false};
    int reports = 0;
    // The flag is raised from inside the progress callback, while recognize is still running. The
    // count of one below then proves that no report follows a cancel.
    auto lines = recognizer->recognize(
        TEST_SPEECH_MODEL_EN, *speech, [&](float) { ++reports, cancel = true; }, cancel);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "cancelled");
    EXPECT_EQ(reports, 1);
}

TEST_F(WhisperRecognizerTest, AModelThatDoesNotLoadGivesItsSentence) {
    const fs::path dir = fs::path(testing::TempDir()) / fmt::format("vexlo-recognizer-{}", ::getpid());
    // The folders must exist before the stream below opens its file, and LOCALAPPDATA must be set
    // before model_path is asked, so that the garbage lands in the test's own folder.
    fs::create_directories(dir / "Vexlo" / "models");
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    const SpeechModel& row = speech_models()[0];
    const fs::path garbage = *model_path(row);
    {
        // The right size, so it counts as ready, and random content.
        std::ofstream out(garbage, std::ios::binary | std::ios::trunc);
        // A fixed seed gives the same bytes on every run.
        std::mt19937 rng(7);
        for (int i = 0; i < 65536; ++i)
            out.put(static_cast<char>(rng()));
    }
    // The inner block has closed the stream by now, so its buffered bytes are on disk before the
    // file is brought to the exact size in the row.
    fs::resize_file(garbage, row.bytes);
    EXPECT_TRUE(model_ready(row));

    std::atomic<bool> cancel{false};
    // The last name holds the byte FF, which can't occur in UTF-8, so a path that has no valid
    // text form must also end in the sentence and not in an exception.
    for (const fs::path& model : {garbage, dir / "missing.bin", dir / "\xFF.bin"}) {
        SCOPED_TRACE(model);
        // An empty progress callback is passed, so recognize has to cope with having nobody to
        // report to.
        auto lines = recognizer->recognize(model, *speech, {}, cancel);
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error(), kLoadFailed);
    }
    fs::remove_all(dir);
    ::unsetenv("LOCALAPPDATA");
}

} // namespace
} // namespace vexlo::review
