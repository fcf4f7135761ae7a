/*
 * Turns samples into transcript lines by running whisper on a model file, then filtering and
 * joining the segments it returns. The recognizer opens the model itself, derives the language
 * from the file name and the thread count from the processors this process may use, and maps each
 * failure to a sentence. Segments pass through segment_line first and merge_segments second, so
 * dropped noise never ends up inside a joined line. The processor check stands apart: recognize
 * doesn't call it.
 */
#include "review/recognizer.hpp"

#include <algorithm>
#include <limits>
#include <sched.h>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "platform/speech/whisper.hpp"
#include "review/text.hpp"

namespace vexlo::review {

namespace {

constexpr std::string_view kLoadFailed =
    "Couldn't load the speech model. Remove it in More \u203a Transcription and try again.";

class WhisperRecognizer final : public Recognizer {
  public:
    Result<std::vector<Line>> recognize(const std::filesystem::path& model,
                                        std::span<const float> samples_16k,
                                        const std::function<void(float)>& progress,
                                        const std::atomic<bool>& cancel) override {
        const std::string& path = model.native();
        if (!is_utf8(path))
            return fail(std::string(kLoadFailed));
        // Opened first as every reader of the user's folders opens a file (a FIFO can't hang
        // this thread, a link at its name isn't followed); the library then reads that very
        // file through /proc.
        auto file = open_regular_file(model, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
        if (!file || !*file)
            return fail(std::string(kLoadFailed));
        // This path works only while the descriptor is open, so `file` has to stay alive until
        // recognition returns. The language is taken from `model` below because this path no
        // longer holds the file name.
        const std::string same_file = "/proc/self/fd/" + std::to_string((*file)->fd());
        auto segments = platform::speech::recognize({.model = same_file,
                                                     .language = std::string(model_language(model)),
                                                     .threads = thread_count(logical_processors())},
                                                    samples_16k, progress, cancel);
        if (!segments) {
            switch (segments.error()) {
            case platform::speech::Failure::ModelUnreadable:
                return fail(std::string(kLoadFailed));
            case platform::speech::Failure::NoState:
                return fail("Couldn't start transcribing.");
            case platform::speech::Failure::Cancelled:
                return fail("cancelled");
            case platform::speech::Failure::Failed:
                break;
            }
            return fail("Transcription failed.");
        }
        std::vector<Line> lines;
        for (const auto& segment : *segments)
            if (auto line = segment_line(segment))
                lines.push_back(std::move(*line));
        return merge_segments(lines);
    }
};

// Only these three ASCII characters end a sentence; after a comma or a closing quote the next line
// may still be joined on.
bool ends_with_stop(std::string_view text) {
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

} // namespace

std::unique_ptr<Recognizer> whisper_recognizer() {
    return std::make_unique<WhisperRecognizer>();
}

std::optional<Line> segment_line(const Segment& segment) {
    // A probability of exactly 0.6 is still kept.
    if (segment.no_speech_prob > 0.6f)
        return std::nullopt;
    const std::string lossy = utf8_lossy(segment.text);
    // `text` points into `lossy`, so the line below takes its own copy. The empty test has to come
    // first, as front() and back() need at least one character.
    const std::string_view text = trim(lossy);
    if (text.empty() || (text.front() == '(' && text.back() == ')') ||
        (text.front() == '[' && text.back() == ']'))
        return std::nullopt;
    // Units of 10 ms become seconds: 250 gives 2.5.
    return Line{static_cast<double>(segment.t0) / 100.0, static_cast<double>(segment.t1) / 100.0,
                std::string(text)};
}

std::vector<Line> merge_segments(std::span<const Line> lines) {
    std::vector<Line> merged;
    for (const Line& line : lines) {
        if (!merged.empty()) {
            Line& last = merged.back();
            // Sizes are in bytes and leave out the joining space, so 44 + 45 = 89 is joined into
            // 90 bytes, while 45 + 45 starts a new line. Joining "So we" and "begin." gives "So we
            // begin.", which has a stop, so the line after it stands alone.
            if (!ends_with_stop(last.text) && last.text.size() + line.text.size() < 90) {
                last.text += ' ';
                last.text += line.text;
                // The joined line keeps the first start time; taking the larger end stops
                // overlapping segments from shortening it.
                last.end = std::max(last.end, line.end);
                continue;
            }
        }
        merged.push_back(line);
    }
    return merged;
}

int thread_count(unsigned logical) {
    if (logical == 0)
        return 2;
    // Halving 1 would give 0 threads. Otherwise 3 gives 1, 12 gives 6, and 16 or more gives 8.
    if (logical < 2)
        return 1;
    return static_cast<int>(std::min(logical / 2, 8u));
}

unsigned logical_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors this process is allowed, which can be fewer
    // than the machine has. If the call fails, the standard library's count is used; that may be
    // 0, which thread_count accepts.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::thread::hardware_concurrency();
}

std::string_view model_language(const std::filesystem::path& model) {
    // Only the file name is searched, so a folder with ".en." in its name has no effect:
    // "ggml-base.en.bin" gives "en", "ggml-base.bin" gives "auto".
    return model.filename().string().find(".en.") != std::string::npos ? "en" : "auto";
}

CpuFeatures cpu_features() {
    __builtin_cpu_init();
    return {
        .sse42 = __builtin_cpu_supports("sse4.2") != 0,
        .avx = __builtin_cpu_supports("avx") != 0,
        .avx2 = __builtin_cpu_supports("avx2") != 0,
        .fma = __builtin_cpu_supports("fma") != 0,
        .f16c = __builtin_cpu_supports("f16c") != 0,
        .bmi2 = __builtin_cpu_supports("bmi2") != 0,
    };
}

// One missing instruction set is enough for a refusal.
std::optional<std::string> processor_too_old(const CpuFeatures& cpu) {
    // The sentence names the four that matter in practice; SSE 4.2 and AVX come with AVX2.
    if (cpu.sse42 && cpu.avx && cpu.avx2 && cpu.fma && cpu.f16c && cpu.bmi2)
        return std::nullopt;
    return "This computer's processor is too old to transcribe (it needs avx2, fma, f16c, bmi2).";
}

} // namespace vexlo::review
