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
#include "scratch.hpp"

namespace vexlo::test {

class RecordingsFolderTest : public ::testing::Test {
  protected:
    // A fresh folder for the test with the recordings folder "Videos", an empty Trash, and an
    // App in its first state over them.
    void SetUp() override {
        root = scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        rec = root / "Videos";
        std::filesystem::create_directories(rec);
        ::setenv("VEXLO_OUTPUT_DIR", rec.c_str(), 1);
        trash = empty_trash();
        app::register_app(std::make_unique<app::App>(app::settings_default()));
        // The first App registered stays for the whole process: what an earlier test left in
        // it that these commands read goes.
        {
            auto st = app::the_app().state.lock();
            st->settings = app::settings_default();
            st->live_flags.store(st->settings);
            st->saved.reset();
            st->error.reset();
            st->trim_file.reset();
            st->transcribeError.reset();
        }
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

    std::filesystem::path root, rec, trash;
};

} // namespace vexlo::test
