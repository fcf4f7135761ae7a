/*
 * Fetches a model in one blocking call: a curl child writes the part file while a loop on the
 * calling thread watches that file's length, which drives both the progress and the stall timer.
 * Only exit code 0 leads on to the digest check, and only a matching digest to the rename, so the
 * final name never receives unchecked bytes from here. Details of a failed transfer go to the log;
 * the caller gets one short sentence.
 */
#include "review/model_download.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "platform/process/child.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;

namespace {

// A pinned revision of the public model repository, so the digests in the table always match.
constexpr std::string_view kModelHost =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

constexpr std::string_view kNetworkFailed =
    "Couldn't download the speech model. Check your internet connection and try again.";
constexpr std::string_view kBadDownload = "The speech model didn't download correctly. Try again.";

// A missing file counts as 0 bytes, so the wait before curl creates its output runs against the
// same stall limit as a transfer that stops halfway.
std::uint64_t length_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// What curl's exit code means, for the log: it runs with --silent, so it says nothing itself.
std::string_view curl_meaning(int code) {
    switch (code) {
    case 6:
        return "couldn't resolve the host";
    case 7:
        return "couldn't connect to the host";
    case 22:
        return "the server answered with an HTTP error";
    case 23:
        return "couldn't write the file";
    case 28:
        return "timed out";
    case 35:
    case 60:
        return "the secure connection failed";
    case 56:
        return "the connection broke off";
    default:
        return "see curl's manual for the code";
    }
}

} // namespace

std::string model_base_url() {
    // Only the tests set this, to fetch from a server of their own on the loopback address.
    if (auto url = env("VEXLO_MODEL_URL"))
        return *url;
    return std::string(kModelHost);
}

Result<void> download_model(const SpeechModel& model, const fs::path& file, const std::atomic<bool>& cancel,
                            const std::function<void(float)>& progress, const DownloadOptions& options) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec || !fs::is_directory(file.parent_path(), ec))
        return fail("Couldn't make a folder for the speech model.");

    const fs::path part = part_path(file);
    // Joined without a separator, so the base address has to end in a slash, as kModelHost does.
    const std::string url = options.base_url + std::string(model.file);
    // Without --fail, an HTTP error page would be saved as if it were the model and curl would
    // still exit with 0; --location follows redirects.
    auto child = platform::process::Child::spawn(
        {"curl", "--location", "--fail", "--silent", "--retry", "3", "--output", part.string(), url},
        "model download");
    if (!child)
        return fail("Couldn't start the download.");

    using Clock = std::chrono::steady_clock;
    std::uint64_t last_length = 0;
    auto last_growth = Clock::now();
    std::optional<int> exit_code;
    for (;;) {
        exit_code = child->poll();
        if (exit_code)
            break;
        // Half of 147,964,211 bytes reports about 0.5; a model size of 0 reports 0 rather than
        // dividing by it.
        const std::uint64_t length = length_of(part);
        // A server that sends more than the model's size must not show more than 100 %.
        const float fraction =
            model.bytes ? static_cast<float>(length) / static_cast<float>(model.bytes) : 0.0f;
        if (progress)
            progress(std::min(fraction, 1.0f));
        std::this_thread::sleep_for(options.poll);
        if (cancel.load()) {
            // The child is stopped before the part file is removed, as curl could otherwise still
            // be writing to it.
            child->stop();
            remove_quietly(part);
            return fail("cancelled");
        }
        // Any change restarts the timer, even a shorter file, as when a retry starts the file
        // over.
        if (length != last_length) {
            last_length = length;
            last_growth = Clock::now();
        } else if (Clock::now() - last_growth >= options.stall_limit) {
            log_line("model download", "nothing received for {} s", options.stall_limit.count() / 1000.0);
            child->stop();
            remove_quietly(part);
            return fail(std::string(kNetworkFailed));
        }
    }

    if (*exit_code != 0) {
        log_line("model download", "curl ended with {} ({}) for {}", *exit_code, curl_meaning(*exit_code),
                 url);
        remove_quietly(part);
        return fail(std::string(kNetworkFailed));
    }
    // The digests are compared as text, so the table has to hold lower-case hex. A file that can't
    // be read is treated like a wrong digest.
    const auto digest = file_sha256(part);
    if (!digest || *digest != model.sha256) {
        log_line("model download", "{} has the wrong digest", part.string());
        remove_quietly(part);
        return fail(std::string(kBadDownload));
    }
    // Both names are in one folder, so the rename puts the whole file in place in one step and
    // nobody opening the final name sees a partial model.
    fs::rename(part, file, ec);
    if (ec) {
        log_line("model download", "couldn't rename {}: {}", part.string(), ec.message());
        return fail("Couldn't save the speech model.");
    }
    return {};
}

} // namespace vexlo::review
