#pragma once
// Page commands called through the command entry, as a page's invoke() calls them, in tests
// that register an App of their own over a recordings folder of their own.
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <string>

#include "app/control/commands.hpp"
#include "app/core/settings.hpp"
#include "fixtures.hpp"

namespace vexlo::test {

class RecordingsFolderTest : public ::testing::Test {
  protected:
    // A fresh folder for the test with the recordings folder "Videos" and GLib's data folder in
    // it, and a new App over them.
    void SetUp() override {
        root = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        rec = root / "Videos";
        std::filesystem::create_directories(rec);
        ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
        // Read once by GLib: each test runs in a process of its own.
        ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
        app::register_app(std::make_unique<app::App>(app::settings_default()));
    }

    // Starts command `name` as window `window` calls it; the answer comes later.
    static std::future<platform::desktop::Answer> start_command(std::string name, std::string window,
                                                                nlohmann::json args) {
        auto answered = std::make_shared<std::promise<platform::desktop::Answer>>();
        auto future = answered->get_future();
        platform::desktop::CommandCall c{
            .name = std::move(name),
            .window = std::move(window),
            .args = std::move(args),
            .body = {},
            .headers = {},
            .reply = platform::desktop::Reply(
                [answered](platform::desktop::Answer a) { answered->set_value(std::move(a)); })};
        EXPECT_TRUE(app::invoke_handler(c));
        return future;
    }

    static std::string text(const platform::desktop::Answer& a) { return {a.body.begin(), a.body.end()}; }

    std::filesystem::path root, rec;
};

} // namespace vexlo::test
