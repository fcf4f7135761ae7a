#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "app/control/apply_setting.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/recording/clips.hpp"
#include "thread_watch.hpp"

using namespace vexlo::app;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("vexlo-apply-" + std::to_string(::getpid()));
    App app{Settings{}};
    Fixture() {
        fs::remove_all(dir);
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~Fixture() {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    std::uint64_t publishes() { return app.state.lock()->publish_seq; }
    json stored(const char* key) { return json(settings_json(app.state.lock()->settings))[key]; }
};

} // namespace

// Each change the menus make goes through here: a refused key or value changes nothing, writes
// no file and sends no view; an accepted one is stored as its kind stores it, saved and published.
TEST(ApplySetting, StoresWhatEachKeyAcceptsAndRefusesTheRest) {
    struct Case {
        const char* key;
        json value;
        std::optional<json> stored; // none: refused
    } cases[] = {
        {"fps", 45, std::nullopt},
        {"fps", 60, 60},
        {"mic", "true", false},
        {"gpu", nullptr, nullptr},
        {"clipHotkey", "", std::nullopt},
        {"clipHotkey", "ctrl+alt+x", "ctrl+alt+x"},
        {"outputDir", "/tmp", std::nullopt},
        {"bar", json::array({1, 2}), std::nullopt},
        {"Fps", 60, std::nullopt},
        {"snipStyles", json::object({{"pen", {{"width", 3}}}}), json::object({{"pen", {{"width", 3}}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        Fixture f;
        f.app.state.lock()->clipHotkeyError = "taken";
        const json before = f.stored(c.key);
        apply_setting(f.app, c.key, c.value);
        if (!c.stored) {
            EXPECT_EQ(f.stored(c.key), before);
            EXPECT_EQ(f.publishes(), 0u);
            EXPECT_FALSE(fs::exists(*settings_path()));
            continue;
        }
        EXPECT_EQ(f.stored(c.key), *c.stored);
        EXPECT_EQ(f.publishes(), 1u);
        EXPECT_EQ(json(settings_json(load_settings()))[c.key], *c.stored) << "saved";
        if (std::string(c.key) == "clipHotkey") {
            EXPECT_FALSE(f.app.state.lock()->clipHotkeyError);
        }
    }
}

TEST(ApplySetting, PrintScreenTurnsStartWhenILogInOn) {
    Fixture f;
    apply_setting(f.app, "snipPrintScreen", true);
    EXPECT_TRUE(f.app.state.lock()->settings.startWithWindows);
    EXPECT_TRUE(fs::exists(f.dir / "autostart")) << "the autostart entry is written";
    apply_setting(f.app, "snipPrintScreen", false);
    EXPECT_TRUE(f.app.state.lock()->settings.startWithWindows) << "turning it off leaves it on";
}

// Clips turned on take the bar away only once their ring runs (ClipsControl has the rings that
// do). Refused for want of a hardware encoder, during a recording, or turned off again, the
// bar stays, showing why where there is a reason.
TEST(ApplySetting, ClipsOnKeepsTheBarWhileNoRingRuns) {
    struct Case {
        const char* name;
        Phase phase;
        bool on;
        std::optional<std::string> error;
    } cases[] = {{"no hardware encoder", Phase::Idle, true, kNoHardwareEncoder},
                 {"recording", Phase::Recording, true, std::nullopt},
                 {"turned off", Phase::Idle, false, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.app.choose_gpu = [] { return vexlo::engine::GpuChoice{"software", 0, false}; };
        {
            auto st = f.app.state.lock();
            st->phase = c.phase;
            st->bar_visible = true;
            st->clipsError = "stopped";
        }
        testing::internal::CaptureStderr();
        apply_setting(f.app, "clips", c.on);
        // Whatever the setting started (a ring's start, the bar's hiding) has run its course.
        ASSERT_TRUE(vexlo::test::eventually([&] { return f.app.jobs.reap() == 0; }));
        const std::string logged = testing::internal::GetCapturedStderr();
        // A refusal is logged with its reason.
        EXPECT_EQ(logged.find("clips refused: " + c.error.value_or("")) != std::string::npos,
                  c.error.has_value())
            << logged;
        auto st = f.app.state.lock();
        EXPECT_TRUE(st->bar_visible);
        EXPECT_EQ(st->clipsError, c.error) << "a new start clears the last error";
        EXPECT_FALSE(st->clips_hide_bar_at) << "nothing is left to hide the bar later";
    }
}

// The camera turned off takes its sentence off the bar; any other sentence stays.
TEST(ApplySetting, CameraOffTakesTheCamerasSentenceAway) {
    struct Case {
        const char* error;
        bool stays;
    } cases[] = {
        {"No camera found, so the camera bubble is left out of recordings.", false},
        {"The camera stopped, so the camera bubble is left out of recordings.", false},
        {"Recording stopped: the disk is full.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Fixture f;
        {
            auto st = f.app.state.lock();
            st->settings.camera = true;
            st->error = c.error;
        }
        ASSERT_TRUE(apply_setting(f.app, "camera", false));
        EXPECT_EQ(f.app.state.lock()->error.has_value(), c.stays);
    }
}
