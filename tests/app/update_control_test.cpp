// The program itself, run by the WebKitGTK test host from a copy in a folder it may replace,
// with a page in place of the bar: the tray's "Check for updates" and the "…" menu's rows
// ("checkUpdate", "installUpdate") check a local HTTPS server, keep the signed release, and
// install it; the program ends and the new one starts with the same arguments. Needs the test
// display and session bus of scripts/test.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/update/update_fixture.hpp"
#include "platform/webkit/host_process.hpp"
#include "scratch.hpp"
#include "tray_bus.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tray_bus;

namespace {

constexpr const char* kTrayPath = "/org/ayatana/NotificationItem/tray";

class Updating : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run through scripts/test, which starts the test display";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "and the session bus";
        server.emplace(dir / "server");
        ASSERT_TRUE(server->ready());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("VEXLO_UPDATE_URL", server->url("/files/latest.json").c_str(), 1);
        ::setenv("VEXLO_TEST_UPDATE_PUBKEY", key.public_text().c_str(), 1);
        ::setenv("VEXLO_TEST_UPDATE_CA", server->ca_file().c_str(), 1);
    }
    void TearDown() override {
        host.stop();
        watcher.reset();
        for (auto name :
             {"XDG_CONFIG_HOME", "VEXLO_UPDATE_URL", "VEXLO_TEST_UPDATE_PUBKEY", "VEXLO_TEST_UPDATE_CA"})
            ::unsetenv(name);
        server.reset();
        fs::remove_all(dir);
    }

    // The next change of the note and the pending version, as the page saw it.
    nlohmann::json next_update() {
        const std::string name = "update-" + std::to_string(++changes);
        if (!host.wait_for(name, 60s)) {
            ADD_FAILURE() << "no report " << name;
            return nullptr;
        }
        return nlohmann::json::parse(host.results[name].second.substr(1));
    }

    // The tray's entry `label`, once the program's item shows it.
    std::optional<std::uint32_t> tray_entry(std::string_view label) {
        for (int i = 0; i < 1200 && !watcher->sender_of(kTrayPath); ++i)
            std::this_thread::sleep_for(50ms);
        sender = watcher->sender_of(kTrayPath).value_or("");
        for (int i = 0; i < 1200 && !sender.empty(); ++i) {
            const Item item = read_item(sender, kTrayPath);
            menu_path = item.menu_path;
            if (const MenuItem* entry = find(item, label))
                return entry->id;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    const fs::path dir = vexlo::test::scratch_dir("vexlo-update-control");
    std::optional<vexlo::test::HttpsServer> server;
    vexlo::test::SigningKey key;
    std::optional<Watcher> watcher;
    Host host;
    int changes = 0;
    std::string sender, menu_path;
};

} // namespace

TEST_F(Updating, TheTrayAndTheMenuRowsCheckAndInstall) {
    const fs::path marker = dir / "started.txt";
    const std::string program = fs::path(VEXLO_WEBKIT_HOST).filename();
    const std::string next =
        vexlo::test::tar_gz({{.path = "bin/" + program,
                              .content = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n",
                              .mode = 0755}});
    server->put("next.tar.gz", next);
    server->put("latest.json", nlohmann::json{{"version", "0.3.0"},
                                              {"url", server->url("/files/next.tar.gz")},
                                              {"signature", key.sign(next, "timestamp:1\tversion:0.3.0")}}
                                   .dump());
    const fs::path root = dir / "install", install = root / "bin";
    fs::create_directories(install);
    fs::copy_file(VEXLO_WEBKIT_HOST, install / program);
    vexlo::test::write_install_list(root, {"bin/" + program}); // as the install step left it

    watcher.emplace();
    host.start({(install / program).string(), "--app", "update-test.html", "--tray"}, dir / "data");
    ASSERT_TRUE(host.wait_for("ready", 60s)) << "the page didn't start";

    // The tray's entry checks: "Checking…" at once, then the release waits.
    auto check = tray_entry("Check for updates");
    ASSERT_TRUE(check) << "the tray has no entry Check for updates";
    click(sender, menu_path, *check);
    EXPECT_EQ(next_update(), nlohmann::json::parse(R"(["Checking…", null])"));
    EXPECT_EQ(next_update(), nlohmann::json::parse(R"([null, "0.3.0"])"));
    EXPECT_TRUE(tray_entry("Restart to update to 0.3.0")) << "the tray offers the install";

    // The menu's "Check for updates" finds the same release: nothing is downloaded again and
    // the note doesn't stay at "Checking…".
    server->put("next.tar.gz", "gone");
    host.send(R"(drive {"name":"checkUpdate"})");
    EXPECT_EQ(next_update(), nlohmann::json::parse(R"(["Checking…", "0.3.0"])"));
    EXPECT_EQ(next_update(), nlohmann::json::parse(R"([null, "0.3.0"])"));

    // "Restart and update": the program ends with 0 and the new one starts as the old one did.
    host.send(R"(drive {"name":"installUpdate"})");
    int status = -1;
    for (int i = 0; i < 600 && ::waitpid(host.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    host.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string started;
    for (int i = 0; i < 1200 && !started.ends_with('\n'); ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(marker);
        started.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(started, "--app update-test.html --tray\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 2)
        << "bin and share, no folder left beside them";
}
