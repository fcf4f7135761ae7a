#pragma once
// Speech recognition of 16 kHz mono samples into transcript lines, on the processor.
//
//     auto recognizer = whisper_recognizer();
//     auto lines = recognizer->recognize(model_file, samples, [&](float p) { ... }, cancel);
//     // lines: the merged transcript, or one sentence ("cancelled" when `cancel` was set)
//
// The transcription queue holds a Recognizer, so its tests can run it with a fake.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/speech/whisper.hpp"
#include "review/line.hpp"

namespace vexlo::review {

class Recognizer {
  public:
    virtual ~Recognizer() = default;

    // Loads `model` (a ggml whisper file) anew and recognises `samples_16k`. `progress` gets
    // 0..1 and `cancel` is read from the recognition's own threads while this runs. Called on
    // the transcription worker, with no lock held. The error is one sentence for the user, or
    // "cancelled" when `cancel` was set.
    [[nodiscard]] virtual Result<std::vector<Line>> recognize(const std::filesystem::path& model,
                                                              std::span<const float> samples_16k,
                                                              const std::function<void(float)>& progress,
                                                              const std::atomic<bool>& cancel) = 0;
};

// The real one, on whisper.cpp.
std::unique_ptr<Recognizer> whisper_recognizer();

// One recognised segment as whisper.cpp reports it; times in units of 10 ms.
using platform::speech::Segment;

// The line of a segment, or none for a segment that is probably not speech, empty, or a sound
// description in brackets or parentheses.
std::optional<Line> segment_line(const Segment& segment);

// Joins a line onto the one before it while that one has no final stop and the two stay short.
std::vector<Line> merge_segments(std::span<const Line> lines);

// Recognition threads for `logical` logical processors (0 = unknown): half of them, at most 8.
int thread_count(unsigned logical);

// The logical processors this process may run on; 0 when that can't be told.
unsigned logical_processors();

// "en" for the English-only models (".en." in the file name), else "auto".
std::string_view model_language(const std::filesystem::path& model);

// The instruction sets the recognition code was built for.
struct CpuFeatures {
    bool sse42 = false, avx = false, avx2 = false, fma = false, f16c = false, bmi2 = false;
};
CpuFeatures cpu_features();

// The sentence telling that this processor can't run recognition, or none when it can.
std::optional<std::string> processor_too_old(const CpuFeatures& cpu);

} // namespace vexlo::review
