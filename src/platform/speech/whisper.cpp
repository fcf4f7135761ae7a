/*
 * Runs one recognition from start to finish: the model is loaded into a context, a separate state
 * is made for the run, and the resulting segments are copied out before both are freed. Nothing
 * but the log hook is kept between calls, so each call loads the model again. Progress and
 * cancellation reach the library through C callbacks that carry pointers to the caller's objects,
 * which must stay alive until the call returns.
 */
#include "platform/speech/whisper.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <string_view>

#include <whisper.h>

#include "base/log.hpp"

namespace vexlo::platform::speech {

namespace {

// whisper.cpp and ggml report every step of loading and running a model at the info level;
// only their errors are worth a line in log.txt.
void forward_log(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text)
        return;
    std::string_view line = text;
    // The library ends its messages with a newline; a message of only newlines and blanks is
    // dropped.
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    if (!line.empty())
        log_line("speech recognition", "{}", line);
}

void quiet_library_logs() {
    // The log callback is global to the library, so it is set once, even when several threads
    // arrive together.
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

} // namespace

std::expected<std::vector<Segment>, Failure> recognize(const Job& job, std::span<const float> samples_16k,
                                                       const std::function<void(float)>& progress,
                                                       const std::atomic<bool>& cancel) {
    quiet_library_logs();
    // c_str() would end at the embedded null and name a different file.
    if (job.model.find('\0') != std::string::npos)
        return std::unexpected(Failure::ModelUnreadable);

    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    cparams.flash_attn = false;
    cparams.gpu_device = 0;
    cparams.dtw_token_timestamps = false;
    cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cparams.dtw_mem_size = std::size_t{128} * 1024 * 1024;
    // Made without a state, so that a bad model and a failed state allocation give different
    // failures.
    ContextPtr ctx(whisper_init_from_file_with_params_no_state(job.model.c_str(), cparams));
    if (!ctx)
        return std::unexpected(Failure::ModelUnreadable);

    // Declared after the context, so early returns also free the state first.
    StatePtr state(whisper_init_state(ctx.get()));
    if (!state)
        return std::unexpected(Failure::NoState);

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = 5;
    params.beam_search.patience = -1.0f;
    // Only the pointer is stored; `job` keeps the string alive through the run.
    params.language = job.language.c_str();
    params.n_threads = job.threads;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // The length limit below relies on token times to place the cuts.
    params.token_timestamps = true;
    // In characters, not tokens; with split_on_word the cuts fall between words.
    params.max_len = 60;
    params.split_on_word = true;
    params.suppress_nst = true;
    // A C callback can't capture, so the function arrives through the user pointer. 50 percent is
    // reported as 0.5, and an empty function is skipped.
    params.progress_callback = [](whisper_context*, whisper_state*, int percent, void* user) {
        const auto& report = *static_cast<const std::function<void(float)>*>(user);
        if (report)
            report(std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, 1.0f));
    };
    params.progress_callback_user_data = const_cast<std::function<void(float)>*>(&progress);
    // Returning true makes the library give up the computation.
    params.abort_callback = [](void* user) { return static_cast<const std::atomic<bool>*>(user)->load(); };
    params.abort_callback_user_data = const_cast<std::atomic<bool>*>(&cancel);

    // whisper.cpp counts samples in an int: about 37 hours of sound.
    if (samples_16k.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(Failure::Failed);
    const int status = whisper_full_with_state(ctx.get(), state.get(), params, samples_16k.data(),
                                               static_cast<int>(samples_16k.size()));
    // Tested before the status, since an aborted run also returns an error and would be taken for
    // Failed. A cancel that comes just as the run ends discards its result too.
    if (cancel.load())
        return std::unexpected(Failure::Cancelled);
    if (status != 0)
        return std::unexpected(Failure::Failed);

    std::vector<Segment> segments;
    const int count = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < count; ++i) {
        // The text belongs to the state, so it is copied into the segment while the state lives.
        const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
        segments.push_back({
            .text = text ? text : "",
            .t0 = whisper_full_get_segment_t0_from_state(state.get(), i),
            .t1 = whisper_full_get_segment_t1_from_state(state.get(), i),
            .no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state.get(), i),
        });
    }
    // The state goes before the context that made it.
    state.reset();
    ctx.reset();
    return segments;
}

} // namespace vexlo::platform::speech
