// The clips ring as the program runs it, with sessions of the test's own and an encoder choice
// that says a hardware encoder works: an old ring's events never touch the new ring, a ring's
// first error restarts it and its second stops it, a recording that ends brings the ring back,
// the bar goes once a ring runs, and a clip's outcome is told as it happened. The test plays
// the ring's clip writer itself. Needs the test display (the ring's screen is resolved there).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/control/apply_setting.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "app/desktop/updates.hpp"
#include "app/recording/clips.hpp"
#include "app/recording/recording.hpp"
#include "base/thread.hpp"
#include "engine/clips_ring.hpp"
#include "engine/session.hpp"
#include "platform/update/update_fixture.hpp"

using namespace vexlo;
using namespace vexlo::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Rings {
    fs::path dir = fs::temp_directory_path() / fmt::format("vexlo-clips-control-{}", ::getpid());
    std::unique_ptr<App> app;
    std::mutex lock;                                             // guards what follows
    std::vector<engine::EventSender> senders;                    // each ring's events, in start order
    std::vector<std::shared_ptr<engine::SharedSession>> insides; // each ring's, to play its writer
    std::vector<engine::EventSender> recordings;                 // each recording's events
    std::vector<int> fps;                                        // each ring's frame rate
    std::atomic<int> opening{0};                                 // rings that began to open
    std::function<void()> while_opening;                         // a ring opens while this runs
    std::function<void()> before_start;                          // runs as a ring's start begins
    bool recording_fails = false;
    std::atomic<bool> tray{true}; // a tray shows the icon

    Rings() {
        fs::remove_all(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("LOCALAPPDATA", (dir / "data").c_str(), 1);
        Settings settings;
        settings.clips = true;
        app = std::make_unique<App>(settings);
        app->tray_shown = [this] { return tray.load(); };
        app->choose_gpu = [this] {
            if (before_start)
                before_start();
            return engine::GpuChoice{"test", 0, true};
        };
        app->start_session = [this](engine::CaptureTarget, engine::CaptureOptions options) {
            std::unique_lock hold(lock);
            if (!options.clips) {
                recordings.push_back(options.events);
                if (recording_fails)
                    return Result<engine::CaptureSession>(fail("That screen is no longer connected"));
                return Result<engine::CaptureSession>(engine::CaptureSession(engine::SessionParts{}));
            }
            hold.unlock();
            ++opening;
            if (while_opening)
                while_opening();
            // A ring in clips mode that has kept one segment, so a clip can be asked for.
            engine::SessionParts parts;
            {
                std::scoped_lock ring(parts.shared->lock);
                engine::SessionState& st = parts.shared->state;
                EXPECT_TRUE(engine::open_clips_ring(st, *options.clips, engine::clock_now()));
                st.segments.push_back({std::nullopt, st.clips->folder / "seg-1.mp4", 0, false});
            }
            hold.lock();
            senders.push_back(options.events);
            insides.push_back(parts.shared);
            fps.push_back(options.fps);
            return Result<engine::CaptureSession>(engine::CaptureSession(std::move(parts)));
        };
    }
    ~Rings() {
        // A ring still starting would follow its events for good: stop rings and close their
        // channels until every job has ended.
        until([&] {
            stop_clips(*app);
            {
                std::scoped_lock hold(lock);
                senders.clear();
                recordings.clear();
            }
            return app->jobs.reap() == 0;
        });
        // A take's steps (its start, its follower, its save) run on parked threads that use the
        // App until they see the take is over.
        if (!until([] { return reap_parked_threads() == 0; })) {
            ADD_FAILURE() << "a recording thread never ended";
            (void)app.release(); // it may still use the App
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
    bool settle(std::size_t n, bool running = true, std::chrono::milliseconds limit = 60s) {
        return until(
            [&] { return started() == n && app->state.lock()->clips_session.has_value() == running; }, limit);
    }
    // A minute only catches a hang.
    template <typename Check> static bool until(Check check, std::chrono::milliseconds limit = 60s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (check())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void send(std::size_t ring, engine::SessionEventKind kind, std::string text = {}) {
        std::scoped_lock hold(lock);
        senders.at(ring - 1).send({kind, std::move(text)});
    }
    // The newest ring's insides, under its own lock.
    template <typename Body> auto with_ring(Body body) {
        std::shared_ptr<engine::SharedSession> shared;
        {
            std::scoped_lock hold(lock);
            shared = insides.back();
        }
        std::scoped_lock ring(shared->lock);
        return body(shared->state);
    }
};

TEST(ClipsControl, OnlyTheRunningRingsEventsCountAndOneErrorIsForgiven) {
    Rings r;
    start_clips(*r.app);
    ASSERT_TRUE(r.settle(1));
    // A ring runs: nothing happens. A start would be a job beside the ring's, and would have
    // replaced the ring by the time only one job is left.
    start_clips(*r.app);
    ASSERT_TRUE(r.until([&] { return r.app->jobs.reap() == 1; }));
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
    ASSERT_TRUE(r.settle(4, true));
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
    EXPECT_TRUE(r.settle(1)) << "an accepted screen starts the ring again";
    apply_setting(*r.app, "clipScreen", nullptr);
    EXPECT_FALSE(r.app->state.lock()->settings.clipScreen);
    EXPECT_TRUE(r.settle(2)) << "and so does the next";
}

// A ring setting changed while a ring is still opening: the opening ring is dropped when it
// comes, even when it comes before the new ring's start looks, and the ring that runs has the
// new setting.
TEST(ClipsControl, AChangeMadeWhileTheRingOpensIsNotLost) {
    std::atomic<int> starts{0};
    std::atomic<bool> changed{false};
    Rings r;
    r.while_opening = [&r, &changed] {
        if (r.opening == 1)
            Rings::until([&] { return changed.load(); });
    };
    r.before_start = [&r, &starts] {
        if (starts++ != 1)
            return;
        // The old ring has come and its start has kept or dropped it: only this start is left.
        Rings::until([&] { return r.started() == 1 && r.app->jobs.reap() == 1; });
    };
    apply_setting(*r.app, "clipFps", 30); // clips are on: a ring opens
    ASSERT_TRUE(Rings::until([&] { return r.opening == 1; }));
    apply_setting(*r.app, "clipFps", 60);
    changed = true;
    ASSERT_TRUE(r.settle(2));
    // Every start has ended but the running ring's, which follows its events: no third ring.
    ASSERT_TRUE(Rings::until([&] { return r.app->jobs.reap() == 1; }));
    EXPECT_EQ(r.started(), 2u);
    std::scoped_lock hold(r.lock);
    ASSERT_TRUE(r.app->state.lock()->clips_session);
    EXPECT_EQ(r.fps.back(), 60);
}

// Clips turned on take the bar away 600 ms later, and only once their ring runs: a ring slow to
// open takes the bar with it when it comes, and turning clips on while a ring runs hides the bar
// as well. (Refused rings keep the bar: ApplySetting.ClipsOnKeepsTheBarWhileNoRingRuns.)
TEST(ClipsControl, ClipsOnHidesAnIdleBarOnceTheRingRuns) {
    struct Case {
        const char* name;
        bool slow, running_before;
    } cases[] = {
        {"ring up at once", false, false}, {"ring slow to open", true, false}, {"ring running", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> open{!c.slow};
        Rings r;
        r.while_opening = [&open] { Rings::until([&] { return open.load(); }); };
        if (c.running_before) {
            start_clips(*r.app);
            ASSERT_TRUE(r.settle(1));
        }
        r.app->state.lock()->bar_visible = true;
        const auto asked = std::chrono::steady_clock::now();
        apply_setting(*r.app, "clips", true);
        // Looked at until 600 ms have passed since before the setting changed; a slow machine
        // looks fewer times.
        while (std::chrono::steady_clock::now() < asked + 600ms) {
            EXPECT_TRUE(r.app->state.lock()->bar_visible) << "not before 600 ms";
            std::this_thread::sleep_for(10ms);
        }
        if (c.slow) {
            // The ring is held closed: past its 600 ms, the bar still waits for it.
            while (std::chrono::steady_clock::now() < asked + 1200ms) {
                EXPECT_TRUE(r.app->state.lock()->bar_visible) << "not before the ring runs";
                std::this_thread::sleep_for(10ms);
            }
            open = true;
        }
        EXPECT_TRUE(Rings::until([&] { return !r.app->state.lock()->bar_visible; }));
        auto st = r.app->state.lock();
        EXPECT_TRUE(st->clips_session);
        EXPECT_FALSE(st->clips_hide_bar_at);
    }
}

// With no tray showing the icon, hiding the bar would leave nothing on the screen to reach the
// program by: clips on keep it, and it goes once a tray shows the icon, unless clips were turned
// off by then.
TEST(ClipsControl, ClipsOnWithoutATrayKeepTheBarUntilOneComes) {
    for (const bool off_first : {false, true}) {
        SCOPED_TRACE(off_first ? "clips turned off before the tray comes" : "the tray comes");
        Rings r;
        r.tray = false;
        start_clips(*r.app);
        ASSERT_TRUE(r.settle(1));
        r.app->state.lock()->bar_visible = true;
        apply_setting(*r.app, "clips", true);
        // The bar's hiding has had its say: only the ring's job is left.
        ASSERT_TRUE(Rings::until([&] { return r.app->jobs.reap() == 1; }));
        {
            auto st = r.app->state.lock();
            EXPECT_TRUE(st->clips_session);
            EXPECT_FALSE(st->clips_hide_bar_at);
            EXPECT_TRUE(st->bar_visible) << "no tray: the bar stays";
        }
        if (off_first)
            apply_setting(*r.app, "clips", false);
        r.tray = true;
        bar_tray_changed(*r.app);
        EXPECT_EQ(r.app->state.lock()->bar_visible, off_first);
    }
}

// A recording takes the ring out; however the recording ends, the ring comes back.
TEST(ClipsControl, TheRingComesBackWhenARecordingEnds) {
    for (const char* end : {"cancelled", "failed to start", "saved"}) {
        SCOPED_TRACE(end);
        const std::string how = end;
        Rings r;
        r.recording_fails = how == "failed to start";
        start_clips(*r.app);
        ASSERT_TRUE(r.settle(1));
        start_recording(*r.app, std::nullopt);
        EXPECT_FALSE(r.app->state.lock()->clips_session) << "the recording took the ring out";
        if (how == "cancelled") {
            cancel_recording(*r.app);
        } else if (how == "saved") {
            ASSERT_TRUE(Rings::until([&] { return r.app->state.lock()->recording_session.has_value(); }));
            begin_recording(*r.app);
            ASSERT_TRUE(Rings::until([&] { return r.app->state.lock()->phase == Phase::Recording; }));
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(r.started(), 1u) << "no ring while recording";
            stop_recording(*r.app);
        }
        EXPECT_TRUE(r.settle(2)) << "a new ring runs";
        EXPECT_EQ(r.app->state.lock()->phase, Phase::Idle);
    }
}

// An install ends the ring; when the program goes on running, because the install failed or
// left the new program for the next start, the ring comes back.
TEST(ClipsControl, TheRingComesBackAfterAnInstallThatLeavesTheProgramRunning) {
    const vexlo::test::SigningKey key;
    const std::string package =
        vexlo::test::tar_gz({{.path = "bin/vexlo", .content = "#!/bin/sh\n", .mode = 0755},
                             {.path = "share/vexlo/notes.txt", .content = "new"}});
    for (const bool signed_right : {false, true}) {
        SCOPED_TRACE(signed_right ? "a file of the user's kept" : "refused: not signed");
        Rings r;
        const fs::path root = r.dir / "prefix";
        fs::create_directories(root / "bin");
        vexlo::test::write_file(root / "bin/vexlo", "old");
        vexlo::test::write_install_list(root, {"bin/vexlo"});
        vexlo::test::write_file(root / "share/vexlo/notes.txt", "mine");
        r.app->updater = {.endpoint = "https://nowhere.invalid/m.json",
                          .pubkey = key.public_text(),
                          .version = "0.2.11",
                          .program = root / "bin/vexlo"};
        start_clips(*r.app);
        ASSERT_TRUE(r.settle(1));
        r.app->state.lock()->pending_update = PendingUpdate{
            {"0.3.0", "u", key.sign(signed_right ? package : "other", "version:0.3.0")}, package};
        install_update(*r.app, start_clips);
        ASSERT_TRUE(Rings::until([&] { return !r.app->state.lock()->update_installing; }));
        EXPECT_EQ(vexlo::test::read_file(root / "bin/vexlo"), signed_right ? "#!/bin/sh\n" : "old");
        EXPECT_TRUE(r.settle(2)) << r.app->state.lock()->updateNote.value_or("");
    }
}

// A clip's outcome is what happened: a writer slower than the wait is waited for and its clip
// shown, with clipSaving and the ring's busy flag set together until then; a request no writer
// took in time is told as such, leaves no file, and a writer turning up late is sent away.
TEST(ClipsControl, AClipIsToldAsItEnded) {
    for (bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "a slow writer" : "no writer");
        Rings r;
        // A writer that began is waited for past the limit (the wait's own test shows it); here
        // the limit only has to outlast the writer's start, however slow the machine.
        r.app->clip_wait_limit = writer ? 60s : 300ms;
        r.app->state.lock()->bar_visible = true;
        start_clips(*r.app);
        ASSERT_TRUE(r.settle(1));
        save_clip(*r.app);
        ASSERT_TRUE(r.app->state.lock()->clipSaving);
        auto request = r.with_ring([](engine::SessionState& st) {
            auto taken = std::move(st.clips->request);
            st.clips->request.reset();
            return taken;
        });
        ASSERT_TRUE(request);
        const fs::path clip = request->path;
        EXPECT_TRUE(fs::exists(clip)) << "the name is reserved";
        const auto busy = r.with_ring([](engine::SessionState& st) { return st.clips->writer_busy; });
        if (writer) {
            ASSERT_TRUE(request->reply.start_writing());
            busy->store(true);
        }
        if (writer) {
            EXPECT_TRUE(r.app->state.lock()->clipSaving) << "still being written";
            EXPECT_TRUE(busy->load());
            busy->store(false);
            request->reply.send(12.5);
            ASSERT_TRUE(Rings::until([&] { return !r.app->state.lock()->clipSaving; }));
            auto st = r.app->state.lock();
            ASSERT_TRUE(st->saved);
            EXPECT_EQ(st->saved->path, clip);
            EXPECT_EQ(st->saved->seconds, 12.5);
            EXPECT_FALSE(st->error);
            EXPECT_TRUE(st->clip_note && st->clip_note->starts_with("last clip "))
                << st->clip_note.value_or("");
            EXPECT_TRUE(fs::exists(clip));
        } else {
            ASSERT_TRUE(Rings::until([&] { return !r.app->state.lock()->clipSaving; }));
            auto st = r.app->state.lock();
            EXPECT_FALSE(busy->load());
            EXPECT_EQ(st->error, engine::clips_stopped_error);
            EXPECT_EQ(st->clip_note, std::string("last clip not saved: ") + engine::clips_stopped_error);
            EXPECT_FALSE(st->saved);
            EXPECT_FALSE(fs::exists(clip)) << "a failed clip leaves no file";
            EXPECT_FALSE(request->reply.start_writing()) << "a late writer has nobody to tell";
        }
    }
}

} // namespace
