// The program itself, run by the WebKitGTK test host with a test page in place of the bar, on a
// machine without a graphics card's video encoder (the test display has none): turning clips on
// from the tray gives the hardware sentence at once, in what the bar's pill shows and in the
// tray's tooltip, and leaves no ring running. Needs the test display and session bus of
// scripts/test.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/webkit/host_process.hpp"
#include "tray_bus.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tray_bus;

namespace {

constexpr const char* kTrayPath = "/org/ayatana/NotificationItem/tray";
constexpr const char* kNoHardware =
    "Clips need a graphics-card video encoder, and none works on this computer.";

TEST(ClipsProgram, WithoutAHardwareEncoderClipsOnSaysSoAtOnce) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through scripts/test, which starts the test display";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "and the session bus";
    const fs::path dir = fs::temp_directory_path() / ("vexlo-clips-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    std::optional<Watcher> watcher(std::in_place);
    Host host;
    host.start({VEXLO_WEBKIT_HOST, "--app", "drive-test.html", "--tray"}, dir / "data");
    ASSERT_TRUE(host.wait_for("ready", 60s)) << "the page didn't start";

    for (int i = 0; i < 1200 && !watcher->sender_of(kTrayPath); ++i)
        std::this_thread::sleep_for(50ms);
    const std::string sender = watcher->sender_of(kTrayPath).value_or("");
    ASSERT_FALSE(sender.empty()) << "the tray registers with the panel";
    std::optional<MenuItem> clips;
    for (int i = 0; i < 1200 && !clips; ++i) {
        const Item item = read_item(sender, kTrayPath);
        if (const MenuItem* entry = find(item, "Clips"))
            clips = *entry;
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(clips) << "the tray has its Clips item";
    EXPECT_EQ(clips->toggle_state, 0);

    // Said without a ring being tried: none runs, and no segment folder is made (below).
    click(sender, read_item(sender, kTrayPath).menu_path, clips->id);
    ASSERT_TRUE(host.wait_for("clips-error-1", 60s)) << "the pill stays on its way to starting";
    EXPECT_TRUE(host.results["clips-error-1"].first) << "no ring runs";
    EXPECT_EQ(host.results["clips-error-1"].second, std::string(" ") + kNoHardware);

    Item item;
    for (int i = 0; i < 100; ++i) {
        item = read_item(sender, kTrayPath);
        if (item.title.find(kNoHardware) != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(item.title, std::string("Vexlo · ") + kNoHardware);
    ASSERT_NE(find(item, "Clips"), nullptr);
    EXPECT_EQ(find(item, "Clips")->toggle_state, 1) << "the setting stays on";
    const MenuItem* save = nullptr;
    for (const auto& entry : item.menu)
        if (entry.label.starts_with("Save clip"))
            save = &entry;
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->enabled);

    // Nothing was left running: no segment folder was made, and no later view brings a ring.
    std::this_thread::sleep_for(1s);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir / "data" / "Vexlo" / "clips", ec) || ec);
    EXPECT_FALSE(host.results.count("clips-error-2"));

    host.stop();
    watcher.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

} // namespace
