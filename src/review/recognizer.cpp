#include "review/recognizer.hpp"

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>
#include <sched.h>
#include <thread>

#include <whisper.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "review/text.hpp"

namespace vexlo::review {

namespace {

constexpr std::string_view kLoadFailed =
    "Couldn't load the speech model. Remove it in More \u203a Transcription and try again.";

// whisper.cpp and ggml report every step of loading and running a model at the info level;
// only their errors are worth a line in log.txt.
void forward_log(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text)
        return;
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    if (!line.empty())
        log_line("speech recognition", "{}", line);
}

void quiet_library_logs() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forward_log, nullptr); });
}

struct ContextFree {
    void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

class WhisperRecognizer final : public Recognizer {
  public:
    Result<std::vector<Line>> recognize(const std::filesystem::path& model,
                                        std::span<const float> samples_16k,
                                        const std::function<void(float)>& progress,
                                        const std::atomic<bool>& cancel) override {
        quiet_library_logs();

        const std::string& path = model.native();
        if (!is_utf8(path) || path.find('\0') != std::string::npos)
            return fail(std::string(kLoadFailed));
        // Opened first as every reader of the user's folders opens a file (a FIFO can't hang
        // this thread, a link at its name isn't followed); the library then reads that very
        // file through /proc.
        auto file = open_regular_file(model, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
        if (!file || !*file)
            return fail(std::string(kLoadFailed));
        const std::string same_file = "/proc/self/fd/" + std::to_string((*file)->fd());

        whisper_context_params cparams = whisper_context_default_params();
        cparams.use_gpu = false;
        cparams.flash_attn = false;
        cparams.gpu_device = 0;
        cparams.dtw_token_timestamps = false;
        cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
        cparams.dtw_mem_size = std::size_t{128} * 1024 * 1024;
        ContextPtr ctx(whisper_init_from_file_with_params_no_state(same_file.c_str(), cparams));
        if (!ctx)
            return fail(std::string(kLoadFailed));

        StatePtr state(whisper_init_state(ctx.get()));
        if (!state)
            return fail("Couldn't start transcribing.");

        const std::string language(model_language(model));
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
        params.beam_search.beam_size = 5;
        params.beam_search.patience = -1.0f;
        params.language = language.c_str();
        params.n_threads = thread_count(logical_processors());
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.token_timestamps = true;
        params.max_len = 60;
        params.split_on_word = true;
        params.suppress_nst = true;
        params.progress_callback = [](whisper_context*, whisper_state*, int percent, void* user) {
            const auto& report = *static_cast<const std::function<void(float)>*>(user);
            if (report)
                report(std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, 1.0f));
        };
        params.progress_callback_user_data = const_cast<std::function<void(float)>*>(&progress);
        params.abort_callback = [](void* user) {
            return static_cast<const std::atomic<bool>*>(user)->load();
        };
        params.abort_callback_user_data = const_cast<std::atomic<bool>*>(&cancel);

        // whisper.cpp counts samples in an int: about 37 hours of sound.
        if (samples_16k.size() > static_cast<std::size_t>(INT_MAX))
            return fail("Transcription failed.");
        const int status = whisper_full_with_state(ctx.get(), state.get(), params, samples_16k.data(),
                                                   static_cast<int>(samples_16k.size()));
        if (cancel.load())
            return fail("cancelled");
        if (status != 0)
            return fail("Transcription failed.");

        std::vector<Line> lines;
        const int count = whisper_full_n_segments_from_state(state.get());
        for (int i = 0; i < count; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
            Segment segment{
                .text = text ? text : "",
                .t0 = whisper_full_get_segment_t0_from_state(state.get(), i),
                .t1 = whisper_full_get_segment_t1_from_state(state.get(), i),
                .no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state.get(), i),
            };
            if (auto line = segment_line(segment))
                lines.push_back(std::move(*line));
        }
        // The state goes before the context that made it.
        state.reset();
        ctx.reset();
        return merge_segments(lines);
    }
};

bool ends_with_stop(std::string_view text) {
    return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

} // namespace

std::unique_ptr<Recognizer> whisper_recognizer() {
    return std::make_unique<WhisperRecognizer>();
}

std::optional<Line> segment_line(const Segment& segment) {
    if (segment.no_speech_prob > 0.6f)
        return std::nullopt;
    const std::string lossy = utf8_lossy(segment.text);
    const std::string_view text = trim(lossy);
    if (text.empty() || (text.front() == '(' && text.back() == ')') ||
        (text.front() == '[' && text.back() == ']'))
        return std::nullopt;
    return Line{static_cast<double>(segment.t0) / 100.0, static_cast<double>(segment.t1) / 100.0,
                std::string(text)};
}

std::vector<Line> merge_segments(std::span<const Line> lines) {
    std::vector<Line> merged;
    for (const Line& line : lines) {
        if (!merged.empty()) {
            Line& last = merged.back();
            if (!ends_with_stop(last.text) && last.text.size() + line.text.size() < 90) {
                last.text += ' ';
                last.text += line.text;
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
    if (logical < 2)
        return 1;
    return static_cast<int>(std::min(logical / 2, 8u));
}

unsigned logical_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::thread::hardware_concurrency();
}

std::string_view model_language(const std::filesystem::path& model) {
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

std::optional<std::string> processor_too_old(const CpuFeatures& cpu) {
    // The sentence names the four that matter in practice; SSE 4.2 and AVX come with AVX2.
    if (cpu.sse42 && cpu.avx && cpu.avx2 && cpu.fma && cpu.f16c && cpu.bmi2)
        return std::nullopt;
    return "This computer's processor is too old to transcribe (it needs avx2, fma, f16c, bmi2).";
}

} // namespace vexlo::review
