/*
 * Checks when a transcription's progress reaches the view, by calling set_progress on an App and
 * comparing publish_seq before and after. The first call finds no transcription and must leave the
 * state alone; the later ones share one transcription, so each row is judged against what the row
 * before it stored.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "app/core/publish.hpp"
#include "app/core/state.hpp"

using namespace vexlo::app;

// Each publish takes one numbered snapshot, so the count of snapshots shows what was published.
TEST(Publish, ProgressPublishesOncePerWholePercentOrStage) {
    App app{Settings{}};
    set_progress(app, "transcribe", 0.5f);
    EXPECT_EQ(app.state.lock()->publish_seq, 0u) << "nothing runs: nothing is stored or published";
    EXPECT_FALSE(app.state.lock()->transcribing.has_value());

    app.state.lock()->transcribing = Transcribing{"/v/a.mp4", "transcribe", 0.121f};
    // The order matters: 0.121 to 0.129 stays within 12 percent, and the NaN row is silent only
    // because the row before it stored 0.
    struct Step {
        const char* stage;
        float progress;
        bool publishes;
    } steps[] = {
        {"transcribe", 0.129f, false}, {"transcribe", 0.13f, true},        {"download", 0.13f, true},
        {"download", 0.0f, true},      {"download", std::nanf(""), false}, // not a number counts as 0
        {"download", 1.0f, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.progress) + " " + s.stage);
        auto before = app.state.lock()->publish_seq;
        set_progress(app, s.stage, s.progress);
        EXPECT_EQ(app.state.lock()->publish_seq - before, s.publishes ? 1u : 0u);
        EXPECT_EQ(app.state.lock()->transcribing->stage, s.stage);
    }
    EXPECT_EQ(app.state.lock()->transcribing->progress, 1.0f) << "the newest progress is always stored";
}
