/*
 * Keeps the fixed table of models, picks the row that fits the settings, and tells where its file
 * belongs and whether it is there. Callers get references into the table, which lives as long as
 * the program.
 */
#include "review/models.hpp"

#include <array>

#include "base/paths.hpp"

namespace vexlo::review {

namespace {

// chosen_model computes its index from this order: base before small, and English-only first in
// each pair.
constexpr std::array<SpeechModel, 4> kModels{{
    {"base.en", "ggml-base.en.bin", 147'964'211,
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"},
    {"base", "ggml-base.bin", 147'951'465,
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
    {"small.en", "ggml-small.en.bin", 487'614'201,
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"},
    {"small", "ggml-small.bin", 487'601'967,
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
}};

} // namespace

std::span<const SpeechModel> speech_models() {
    return kModels;
}

const SpeechModel& chosen_model(bool accurate, bool english) {
    // Accurate but not English gives 2 + 1 = 3, the "small" row.
    return kModels[(accurate ? 2 : 0) + (english ? 0 : 1)];
}

std::optional<std::filesystem::path> model_path(const SpeechModel& model) {
    auto dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "models" / std::string(model.file);
}

bool model_ready(const SpeechModel& model) {
    // Compares the size only and reads no contents; the digest is checked when the model is
    // downloaded.
    auto path = model_path(model);
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec) &&
           std::filesystem::file_size(*path, ec) == model.bytes;
}

std::uint32_t model_mb(const SpeechModel& model) {
    // Adding half a megabyte first makes the division round: 487,601,967 becomes 488,101,967,
    // which gives 488.
    return static_cast<std::uint32_t>((model.bytes + 500'000) / 1'000'000);
}

} // namespace vexlo::review
