#pragma once
// whisper.cpp: loads a ggml model file and recognises 16 kHz mono samples into its segments.
// Its own log goes to log.txt for errors only. Blocks for the whole recognition: call it on a
// worker with no lock held.
//
//     auto segments = recognize({.model = file, .language = "en", .threads = 4}, samples, progress, cancel);
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vexlo::platform::speech {

// One recognised segment as whisper.cpp reports it; times in units of 10 ms.
struct Segment {
    std::string text;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    float no_speech_prob = 0;
};

struct Job {
    std::string model;    // the model file's path
    std::string language; // "en", or "auto" to detect it
    int threads = 1;
};

// Why a recognition gave nothing; the caller words it for the user.
enum class Failure { ModelUnreadable, NoState, Failed, Cancelled };

// `progress` gets 0..1 and `cancel` is read from the recognition's own threads.
std::expected<std::vector<Segment>, Failure> recognize(const Job& job, std::span<const float> samples_16k,
                                                       const std::function<void(float)>& progress,
                                                       const std::atomic<bool>& cancel);

} // namespace vexlo::platform::speech
