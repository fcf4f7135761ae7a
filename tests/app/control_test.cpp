// The program itself, run by the WebKitGTK test host with a page in place of the bar (it begins
// each countdown as the bar does): Ctrl+Alt+R pressed with xdotool and the tray's menu clicked
// over the session bus start and stop real recordings, checked with ffprobe; a transcription
// that runs when a recording starts stops, goes back to the queue and runs again once the
// recording is saved. Needs the test display, sound and session bus of scripts/test.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "platform/webkit/host_process.hpp"
#include "tray_bus.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tray_bus;

namespace {

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// A recording as ffprobe sees it: H.264 picture and AAC sound, 48 kHz stereo.
void expect_h264_and_aac(const std::string& file, const fs::path& scratch) {
    const fs::path out = scratch / "probe.txt";
    ASSERT_EQ(sh("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                 file + "' > '" + out.string() + "'"),
              0)
        << file;
    std::ifstream in(out);
    const std::string streams{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,48000,2"), std::string::npos) << streams;
}

fs::path srt_of(const std::string& recording) {
    return fs::path(recording).replace_extension(".srt");
}

// One run of the program under test, in a folder of its own, with the tray's panel there before
// the program builds its tray.
class Program : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test, which starts the test display";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "and the session bus";
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        // The speech model is in place, so transcription needs no download.
        const fs::path models = dir / "data" / "Vexlo" / "models";
        fs::create_directories(models);
        fs::permissions(dir / "data" / "Vexlo", fs::perms::owner_all);
        fs::copy_file(TEST_SPEECH_MODEL_EN, models / fs::path(TEST_SPEECH_MODEL_EN).filename());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("VEXLO_OUTPUT_DIR", out.c_str(), 1);
        watcher.emplace();
        host.start({VEXLO_WEBKIT_HOST, "--app", "control-test.html", "--tray", "--speech-model",
                    (models / fs::path(TEST_SPEECH_MODEL_EN).filename()).string()},
                   dir / "data");
        ASSERT_TRUE(host.wait_for("ready", 60s)) << "the page didn't start";
        ASSERT_TRUE(host.results["ready"].first) << host.results["control-page-error"].second;
    }
    void TearDown() override {
        host.stop();
        watcher.reset();
        ::unsetenv("VEXLO_OUTPUT_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }

    // Waits for the page's report `name` and answers its detail.
    std::string reported(const std::string& name, std::chrono::milliseconds limit = 60s) {
        if (!host.wait_for(name, limit)) {
            ADD_FAILURE() << "no report " << name;
            return "";
        }
        return host.results[name].second.substr(1);
    }

    // Clicks the tray's entry `label`, which publish may still be putting in place, once the
    // program's item has registered with the panel.
    void click_tray(std::string_view label) {
        for (int i = 0; i < 1200 && !watcher->sender_of(kTrayPath); ++i)
            std::this_thread::sleep_for(50ms);
        const std::string sender = watcher->sender_of(kTrayPath).value_or("");
        ASSERT_FALSE(sender.empty()) << "the tray registers with the panel";
        for (int i = 0; i < 200; ++i) {
            const Item item = read_item(sender, kTrayPath);
            if (const MenuItem* entry = find(item, label))
                return click(sender, item.menu_path, entry->id);
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the tray has no entry " << label;
    }

    static constexpr const char* kTrayPath = "/org/ayatana/NotificationItem/tray";
    const fs::path dir = fs::temp_directory_path() / ("vexlo-control-" + std::to_string(::getpid()));
    const fs::path out = dir / "out";
    std::optional<Watcher> watcher;
    Host host;
};

TEST_F(Program, ShortcutTrayAndTranscriptionDriveRealRecordings) {
    // Ctrl+Alt+R starts a recording (the page begins it when the countdown shows) and stops it.
    ASSERT_EQ(sh("xdotool key ctrl+alt+r"), 0);
    reported("countdown-1");
    reported("recording-1");
    // Speech on the speakers, recorded as the system's sound, gives transcription words to work on.
    ASSERT_EQ(sh("paplay --device=speakers '" + std::string(TEST_SPEECH_WAV) + "'"), 0);
    reported("recorded-1");
    ASSERT_EQ(sh("xdotool key ctrl+alt+r"), 0);
    const std::string first = reported("idle-1");
    ASSERT_TRUE(first.starts_with(out.string())) << first;
    expect_h264_and_aac(first, dir);

    // With transcribeAuto on, the saved recording is transcribed at once; the test host's
    // recognizer keeps this first run going until it is stopped.
    EXPECT_EQ(reported("recognising-1"), first + " idle");

    // The tray's "Start recording" starts a recording, which stops the transcription: its run
    // ends without a transcript and is announced.
    click_tray("Start recording");
    reported("countdown-2");
    EXPECT_EQ(reported("transcript-1"), first);
    EXPECT_FALSE(fs::exists(srt_of(first)));
    reported("recorded-2");
    EXPECT_FALSE(host.results.count("recognising-2")) << "nothing is transcribed while recording";
    click_tray("Stop and save");
    const std::string second = reported("idle-2");
    ASSERT_TRUE(second.starts_with(out.string())) << second;
    expect_h264_and_aac(second, dir);

    // Queued again at the front, the stopped transcription runs once the recording is saved;
    // the new recording's own comes after it.
    EXPECT_EQ(reported("recognising-2"), first + " idle");
    EXPECT_EQ(reported("transcript-2"), first);
    EXPECT_TRUE(fs::exists(srt_of(first)));
    EXPECT_TRUE(fs::exists(fs::path(first).replace_extension(".txt")));
    EXPECT_EQ(reported("transcript-3"), second);
    EXPECT_TRUE(fs::exists(srt_of(second)));

    // Held for a second, the shortcut toggles once: the recording it starts keeps running until
    // the next press saves it.
    ASSERT_EQ(sh("xdotool keydown ctrl+alt+r sleep 1 keyup ctrl+alt+r"), 0);
    reported("recorded-3");
    ASSERT_EQ(sh("xdotool key ctrl+alt+r"), 0);
    EXPECT_TRUE(reported("idle-3").starts_with(out.string()));
    EXPECT_FALSE(host.results.count("countdown-4")) << "one start for one hold";
}

} // namespace
