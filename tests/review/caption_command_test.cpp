// captions_save and burnCancel as the review page calls them: through the command entry, on a
// recordings folder of the test's own.
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "app/control/actions.hpp"
#include "app/core/state.hpp"
#include "command_fixture.hpp"
#include "review/transcript.hpp"

using namespace vexlo::app;
using namespace vexlo::test;
using nlohmann::json;
using vexlo::platform::desktop::Answer;
using vexlo::review::Line;
namespace fs = std::filesystem;

namespace {

class CaptionCommand : public RecordingsFolderTest {
  protected:
    void SetUp() override {
        RecordingsFolderTest::SetUp();
        make_recording(rec / "Talk.mp4", {.seconds = 3});
        ASSERT_TRUE(vexlo::review::write_transcript(rec / "Talk.mp4", std::vector<Line>{{0.5, 2, "Hello"}}));
    }

    // Starts the command through the page-command entry; the answer comes later.
    static std::future<Answer> start(json args) {
        return start_command("captions_save", "trim", std::move(args));
    }
};

} // namespace

TEST_F(CaptionCommand, SavesACopyBesideTheRecording) {
    auto a = start({{"path", (rec / "Talk.mp4").string()}, {"start", 0.5}, {"end", 2.5}}).get();
    ASSERT_EQ(a.kind, "json") << text(a);
    EXPECT_EQ(text(a),
              json({{"path", (rec / "Talk (captioned).mp4").string()}, {"name", "Talk (captioned)"}}).dump());
    EXPECT_EQ(vexlo::review::load_transcript(rec / "Talk (captioned).mp4"),
              (std::vector<Line>{{0, 1.5, "Hello"}}));

    a = start({{"path", (root / "Talk.mp4").string()}, {"start", 0}, {"end", 2}}).get();
    EXPECT_EQ(text(a), "That recording isn't there any more.");
}

// burnCancel stops the burn in progress: the page hears "cancelled" and no copy is left.
TEST_F(CaptionCommand, CancelStopsTheBurn) {
    make_recording(rec / "Long.mp4", {.seconds = 20, .size = "1280x720"});
    ASSERT_TRUE(vexlo::review::write_transcript(rec / "Long.mp4", std::vector<Line>{{0, 20, "Long"}}));
    auto answer = start({{"path", (rec / "Long.mp4").string()}, {"start", 0}, {"end", 20}});
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        run_action(the_app(), "burnCancel", std::nullopt, {}, Sender::Page);
    const Answer a = answer.get();
    EXPECT_EQ(a.kind, "error");
    EXPECT_EQ(text(a), "cancelled");
    EXPECT_FALSE(fs::exists(rec / "Long (captioned).mp4"));
    EXPECT_FALSE(fs::exists(rec / "Long (captioned).part"));
}

// The copy is encoded as a recording of its size would be: HEVC once the picture is wider
// than 4096 or taller than 2304.
TEST_F(CaptionCommand, LargePicturesAreEncodedAsRecordingsAre) {
    const struct {
        const char* size;
        const char* codec;
    } cases[] = {{"4096x64", "h264"}, {"4098x64", "hevc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const fs::path source = rec / fmt::format("Wide {}.mp4", c.size);
        make_recording(source, {.seconds = 1, .size = c.size});
        ASSERT_TRUE(vexlo::review::write_transcript(source, std::vector<Line>{{0, 1, "Wide"}}));
        auto a = start({{"path", source.string()}, {"start", 0}, {"end", 1}}).get();
        ASSERT_EQ(a.kind, "json") << text(a);
        const json streams =
            probe(json::parse(text(a))["path"].get<std::string>(), {"-show_streams"})["streams"];
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams[0]["codec_name"], c.codec);
    }
}
