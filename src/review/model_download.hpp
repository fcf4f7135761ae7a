#pragma once
// Downloading a speech model: the system's curl program fetches it into "<name>.part" beside
// the model file; the complete file is checked against the model's SHA-256 and renamed into
// place. There is no resumption: every download starts from an empty file.
//
//     auto done = download_model(model, *model_path(model), cancel, [&](float p) { ... });
//     // done: success, or one sentence for the user ("cancelled" when `cancel` was set)
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/digest/sha256.hpp"
#include "review/models.hpp"

namespace vexlo::review {

// Where the model files are served: a folder address that the file name is appended to.
std::string model_base_url();

struct DownloadOptions {
    std::string base_url = model_base_url();
    // A download that receives nothing for this long has lost its network.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
    std::chrono::milliseconds poll = std::chrono::milliseconds(250);
};

// Downloads `model` to `file` (its folder is created when missing). `progress` gets 0..1 on
// the calling thread; `cancel` is read after every poll. Blocks until done; call it on the
// transcription worker with no lock held.
[[nodiscard]] Result<void> download_model(const SpeechModel& model, const std::filesystem::path& file,
                                          const std::atomic<bool>& cancel,
                                          const std::function<void(float)>& progress,
                                          const DownloadOptions& options = {});

// The SHA-256 of a file as 64 lower-case hexadecimal characters; none when it can't be read.
using platform::digest::file_sha256;

} // namespace vexlo::review
