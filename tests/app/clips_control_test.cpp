// The clips ring as the program runs it, with sessions of the test's own and an encoder choice
// that says a hardware encoder works: an old ring's events never touch the new ring, a ring's
// first error restarts it and its second stops it, and a recording that ends brings the ring
// back. Needs the test display (the ring's screen is resolved there).
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/apply_setting.hpp"
#include "app/clips.hpp"
#include "app/recording.hpp"
#include "engine/session.hpp"

using namespace vexlo;
using namespace vexlo::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Rings {
    fs::path dir = fs::temp_directory_path() / fmt::format("vexlo-clips-control-{}", ::getpid());
    std::unique_ptr<App> app;
    std::mutex lock;                          // guards senders
    std::vector<engine::EventSender> senders; // each ring's events, in start order

    Rings() {
        fs::remove_all(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
        Settings settings;
        settings.clips = true;
        app = std::make_unique<App>(settings);
        app->choose_gpu = [] { return engine::GpuChoice{"test", 0, true}; };
        app->start_session = [this](engine::CaptureTarget, engine::CaptureOptions options) {
            EXPECT_TRUE(options.clips);
            std::scoped_lock hold(lock);
            senders.push_back(options.events);
            return Result<engine::CaptureSession>(engine::CaptureSession(engine::SessionParts{}));
        };
    }
    ~Rings() {
        // A ring still starting would follow its events for good: let every start end first.
        std::this_thread::sleep_for(300ms);
        stop_clips(*app);
        {
            std::scoped_lock hold(lock);
            senders.clear();
        }
        app.reset();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("LOCALAPPDATA");
        fs::remove_all(dir);
    }

    std::size_t started() {
        std::scoped_lock hold(lock);
        return senders.size();
    }
    // Waits until `n` rings were started and one runs (or none, with `running` false).
    bool settle(std::size_t n, bool running = true, std::chrono::milliseconds limit = 3s) {
        for (auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until;) {
            if (started() == n && app->state.lock()->clips_session.has_value() == running)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void send(std::size_t ring, engine::SessionEventKind kind, std::string text = {}) {
        std::scoped_lock hold(lock);
        senders.at(ring - 1).send({kind, std::move(text)});
    }
};

TEST(ClipsControl, OnlyTheRunningRingsEventsCountAndOneErrorIsForgiven) {
    Rings r;
    start_clips(*r.app);
    ASSERT_TRUE(r.settle(1));
    start_clips(*r.app); // a ring runs: nothing happens
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(r.started(), 1u);

    // A setting of the ring changes: ring 2 replaces ring 1, whose late error changes nothing.
    apply_setting(*r.app, "clipFps", 30);
    ASSERT_TRUE(r.settle(2));
    r.send(1, engine::SessionEventKind::Error, "old");
    r.send(1, engine::SessionEventKind::SizeChanged);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(r.settle(2));
    EXPECT_FALSE(r.app->state.lock()->clips_retried);

    // The screen's size changes: a new ring at once, with no error.
    r.send(2, engine::SessionEventKind::SizeChanged);
    ASSERT_TRUE(r.settle(3));
    EXPECT_FALSE(r.app->state.lock()->clipsError);

    // The first error stops the ring and starts it again 5 s later; the second stops it for good.
    r.send(3, engine::SessionEventKind::Error, "the disk is full");
    ASSERT_TRUE(r.settle(3, false));
    EXPECT_FALSE(r.app->state.lock()->clipsError);
    ASSERT_TRUE(r.settle(4, true, 8s));
    r.send(4, engine::SessionEventKind::Error, "the disk is full");
    ASSERT_TRUE(r.settle(4, false));
    EXPECT_EQ(r.app->state.lock()->clipsError, "Clips stopped: the disk is full");

    // Turned off and on, the ring starts again with its retry back.
    apply_setting(*r.app, "clips", false);
    apply_setting(*r.app, "clips", true);
    ASSERT_TRUE(r.settle(5));
    EXPECT_FALSE(r.app->state.lock()->clips_retried);
    EXPECT_FALSE(r.app->state.lock()->clipsError);
}

TEST(ClipsControl, ScreenSettingTakesOnlyWhatCanBeCaptured) {
    Rings r;
    apply_setting(*r.app, "clipScreen", "area:1:0,0,10,10"); // no monitor has that handle
    EXPECT_FALSE(r.app->state.lock()->settings.clipScreen);
    apply_setting(*r.app, "clipScreen", "screen:no-such-output");
    EXPECT_FALSE(r.app->state.lock()->settings.clipScreen);
    auto primary = engine::primary_screen_id();
    ASSERT_TRUE(primary);
    apply_setting(*r.app, "clipScreen", *primary);
    EXPECT_EQ(r.app->state.lock()->settings.clipScreen, primary);
    apply_setting(*r.app, "clipScreen", nullptr);
    EXPECT_FALSE(r.app->state.lock()->settings.clipScreen);
    EXPECT_TRUE(r.settle(2)) << "each accepted screen started the ring again";
}

} // namespace
