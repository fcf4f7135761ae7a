#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/control/actions.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "engine/session.hpp"
#include "log_lines.hpp"

using namespace vexlo::app;
namespace fs = std::filesystem;

namespace {

// Settings are written to a private folder; each publish shows as one more snapshot number.
struct ActionsFixture {
    fs::path dir = fs::temp_directory_path() / ("vexlo-actions-" + std::to_string(::getpid()));
    App app{Settings{}};
    ActionsFixture() { ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }
    ~ActionsFixture() {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    std::uint64_t publishes() { return app.state.lock()->publish_seq; }
};

} // namespace

TEST(Actions, UnknownNamesDoNothingAndAreLoggedOnce) {
    ActionsFixture f;
    f.app.state.lock()->saved = SavedRecording{"a", "/nowhere/a.mp4", 1, 1, false};
    const char* names[] = {"Dismiss",      "dismiss ",    "",
                           "noSuchAction", "resetfolder", "forged\nrecording: saved"};
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round)
        for (auto name : names) {
            SCOPED_TRACE(name);
            run_action(f.app, name, std::nullopt);
            EXPECT_EQ(f.publishes(), 0u);
            EXPECT_TRUE(f.app.state.lock()->saved.has_value());
        }
    // A known action whose part isn't built yet is not unknown.
    run_action(f.app, "saveClip", std::nullopt);
    EXPECT_EQ(vexlo::test::untimed(testing::internal::GetCapturedStderr()),
              "actions: unknown action Dismiss\n"
              "actions: unknown action dismiss \n"
              "actions: unknown action \n"
              "actions: unknown action noSuchAction\n"
              "actions: unknown action resetfolder\n"
              "actions: unknown action forged\\nrecording: saved\n");
}

// A page may run only the actions of the pages; anything else is refused with a sentence and
// changes nothing, the tray's own actions included.
TEST(Actions, PagesRunOnlyPageActions) {
    ActionsFixture f;
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {{"toggleMic", true}, {"toggleClips", true}, {"update", true},       {"show", true},
                 {"Dismiss", true},   {"nothing", true},     {"resetFolder", false}, {"meterStop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<vexlo::Result<nlohmann::json>> told;
        run_action(
            f.app, c.name, std::nullopt, [&](vexlo::Result<nlohmann::json> done) { told = std::move(done); },
            Sender::Page);
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(!told->has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(told->error(), "Vexlo doesn't know that action.");
        }
    }
    auto st = f.app.state.lock();
    EXPECT_TRUE(st->settings.mic && !st->settings.clips && !st->bar_visible);

    const auto names = action_names();
    EXPECT_EQ(names.size(), 51u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "toggleMic"), 0);
}

// Dismissed with clips on, the bar goes to the tray, only when a tray shows the icon (else
// nothing would be left on the screen to reach the program by) and only while the ring runs: a
// refused one keeps nothing, and the bar is where its reason shows.
TEST(Actions, DismissWithClipsHidesTheBarOnlyForATrayAndARunningRing) {
    struct Case {
        const char* name;
        bool tray, ring, hidden;
    } cases[] = {
        {"a tray and a ring", true, true, true},
        {"no tray", false, true, false},
        {"a refused ring", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActionsFixture f;
        f.app.tray_shown = [tray = c.tray] { return tray; };
        {
            auto st = f.app.state.lock();
            st->settings.clips = true;
            st->bar_visible = true;
            st->saved = SavedRecording{"a", "/nowhere/a.mp4", 1, 1, false};
            if (c.ring)
                st->clips_session.emplace(vexlo::engine::SessionParts{});
            else
                st->clipsError = "Clips need a graphics-card video encoder, and none works on this PC.";
        }
        run_action(f.app, "dismiss", std::nullopt);
        auto st = f.app.state.lock();
        EXPECT_FALSE(st->saved);
        EXPECT_EQ(st->bar_visible, !c.hidden);
        st->clips_session.reset();
    }
}

TEST(Actions, InlineActions) {
    ActionsFixture f;
    f.app.state.lock()->saved = SavedRecording{"a", "/nowhere/a.mp4", 1, 1, false};
    f.app.state.lock()->error = "Recording stopped: x";
    run_action(f.app, "dismiss", std::nullopt);
    {
        auto st = f.app.state.lock();
        EXPECT_FALSE(st->saved || st->error);
    }
    EXPECT_EQ(f.publishes(), 1u) << "with clips off the bar stays and shows idle";

    // With no saved entry, copySaved still publishes and the others do nothing.
    run_action(f.app, "copySaved", std::nullopt);
    EXPECT_EQ(f.publishes(), 2u);
    for (auto name : {"openSaved", "showSaved", "copySavedText", "transcribeSaved"})
        run_action(f.app, name, std::nullopt);
    EXPECT_EQ(f.publishes(), 2u);

    f.app.state.lock()->settings.outputDir = "/somewhere";
    f.app.state.lock()->settings.snipOutputDir = "/elsewhere";
    run_action(f.app, "resetFolder", std::nullopt);
    EXPECT_FALSE(f.app.state.lock()->settings.outputDir);
    EXPECT_TRUE(f.app.state.lock()->settings.snipOutputDir);
    EXPECT_EQ(f.publishes(), 3u);
    EXPECT_FALSE(load_settings().outputDir) << "saved";

    f.app.state.lock()->snipCountdown = 3;
    run_action(f.app, "snipCountdownCancel", std::nullopt);
    EXPECT_FALSE(f.app.state.lock()->snipCountdown);

    // barMoved stores where the bar is, without a view.
    f.app.bar_place = {-40, 700, 1.0};
    auto before = f.publishes();
    run_action(f.app, "barMoved", nullptr);
    EXPECT_EQ(f.app.state.lock()->settings.bar, (BarPosition{-40, 700}));
    EXPECT_EQ(load_settings().bar, (BarPosition{-40, 700}));
    EXPECT_EQ(f.publishes(), before);
}
