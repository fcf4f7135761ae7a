#pragma once
// The speech models that transcription can use: public ggml files, downloaded on demand into
// the "models" folder of the program's data folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace vexlo::review {

struct SpeechModel {
    std::string_view name; // "base.en", "base", "small.en", "small"
    std::string_view file; // "ggml-base.en.bin"
    std::uint64_t bytes;
    std::string_view sha256; // lower-case hex
};

std::span<const SpeechModel> speech_models();

// The row that the settings choose: the small models when accurate, the English-only ones
// when English.
const SpeechModel& chosen_model(bool accurate, bool english);

// <data folder>/models/<file>; none without a data folder.
std::optional<std::filesystem::path> model_path(const SpeechModel& model);

// The model file exists with exactly its size.
bool model_ready(const SpeechModel& model);

// Its size in whole megabytes, rounded (148 for the base models, 488 for the small ones).
std::uint32_t model_mb(const SpeechModel& model);

} // namespace vexlo::review
