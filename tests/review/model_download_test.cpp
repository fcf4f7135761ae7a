// Downloading a speech model with the system's curl from an HTTP server of the test's own on
// the loopback address: success, every failure sentence, cancel and a stalled server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "model_server.hpp"
#include "review/model_download.hpp"

namespace vexlo::review {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The model the server hands out: 200 KB of varied bytes.
std::string model_bytes() {
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

class ModelDownloadTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) / fmt::format("vexlo-model-download-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        ::unsetenv("VEXLO_MODEL_URL");
    }

    fs::path dir;
    const std::string bytes = model_bytes();
    const std::string digest = [&] {
        const fs::path file =
            fs::path(testing::TempDir()) / fmt::format("vexlo-model-digest-{}.bin", ::getpid());
        std::ofstream(file, std::ios::binary) << bytes;
        auto hex = file_sha256(file);
        fs::remove(file);
        return hex.value_or("");
    }();
    const SpeechModel model{"test", "ggml-test.bin", 200'000, digest};
    ModelServer server{bytes};
};

TEST_F(ModelDownloadTest, DigestOfAFile) {
    const fs::path file = dir / "abc";
    std::ofstream(file) << "abc";
    EXPECT_EQ(file_sha256(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(file_sha256(dir / "missing"), std::nullopt);
}

TEST_F(ModelDownloadTest, Outcomes) {
    struct Case {
        const char* name;
        const char* route;
        std::string error; // empty: success
        bool cancel_on_progress = false;
        std::string logged = {}; // why, in the log only
    };
    const std::string network =
        "Couldn't download the speech model. Check your internet connection and try again.";
    const std::string corrupt = "The speech model didn't download correctly. Try again.";
    const Case cases[] = {
        {"success", "ok", ""},
        {"wrong digest", "bad", corrupt},
        {"more bytes than the model has", "long", corrupt},
        {"not found", "missing", network, false,
         "curl ended with 22 (the server answered with an HTTP error)"},
        {"a trickling download cancelled", "trickle", "cancelled", true},
        {"a stalled server", "stall", network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "models" / "ggml-test.bin";
        const fs::path part = dir / "models" / "ggml-test.part";
        fs::remove(file);
        ::setenv("VEXLO_MODEL_URL", server.url(c.route).c_str(), 1);
        DownloadOptions options; // takes the address from VEXLO_MODEL_URL
        // Only the stalled server is meant to go quiet; the others may be slow to answer on a
        // busy machine.
        options.stall_limit = std::string_view(c.route) == "stall" ? 1s : 60s;
        options.poll = 20ms;
        std::atomic<bool> cancel{false};
        float highest = 0;
        bool grew = false;
        testing::internal::CaptureStderr();
        auto done = download_model(
            model, file, cancel,
            [&](float p) {
                highest = std::max(highest, p);
                grew = grew || p > 0;
                if (c.cancel_on_progress && p > 0)
                    cancel = true;
            },
            options);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_LE(highest, 1.0f);
        EXPECT_FALSE(fs::exists(part));
        if (c.error.empty()) {
            ASSERT_TRUE(done) << done.error();
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), bytes);
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.error);
            EXPECT_FALSE(fs::exists(file));
        }
        if (c.cancel_on_progress || std::string_view(c.route) == "stall") {
            EXPECT_TRUE(grew) << "the download was under way";
        }
    }
}

TEST_F(ModelDownloadTest, LocalFailures) {
    std::atomic<bool> cancel{false};
    // The models folder can't be made where a file is in the way.
    std::ofstream(dir / "blocked") << "x";
    auto done = download_model(model, dir / "blocked" / "models" / "ggml-test.bin", cancel, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Couldn't make a folder for the speech model.");

    // No download tool on the search path.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir / "empty").c_str(), 1);
    done = download_model(model, dir / "models" / "ggml-test.bin", cancel, {});
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Couldn't start the download.");

    // The finished file can't take the model's name: a folder is in the way.
    fs::create_directories(dir / "models" / "ggml-test.bin" / "inside");
    ::setenv("VEXLO_MODEL_URL", server.url("ok").c_str(), 1);
    done = download_model(model, dir / "models" / "ggml-test.bin", cancel, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Couldn't save the speech model.");
    EXPECT_TRUE(fs::exists(dir / "models" / "ggml-test.part")) << "kept after a failed rename";
}

} // namespace
} // namespace vexlo::review
