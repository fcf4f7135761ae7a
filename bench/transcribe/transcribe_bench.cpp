// Times one transcription through the program's own recognizer (model loading included), for
// comparison with whisper-cli built from the same source and run with the same parameters.
//
//     vexlo_bench_transcribe threads             prints the thread count the recognizer uses
//     vexlo_bench_transcribe run <model> <wav>   recognises a 16 kHz mono 16-bit WAV file and
//                                                prints "seconds lines"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "review/recognizer.hpp"

namespace {

// The samples of a 16-bit PCM WAV file, scaled as whisper-cli scales them.
std::vector<float> read_wav(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples;
    std::size_t at = 12; // "RIFF", size, "WAVE"
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t value = 0;
                std::memcpy(&value, &bytes[at + 8 + 2 * i], 2);
                samples[i] = static_cast<float>(value) / 32768.0f;
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vexlo::review;
    if (argc == 2 && std::strcmp(argv[1], "threads") == 0) {
        std::printf("%d\n", thread_count(logical_processors()));
        return 0;
    }
    if (argc != 4 || std::strcmp(argv[1], "run") != 0) {
        std::fprintf(stderr, "usage: vexlo_bench_transcribe threads | run <model> <wav>\n");
        return 2;
    }
    const auto samples = read_wav(argv[3]);
    if (samples.empty()) {
        std::fprintf(stderr, "no samples in %s\n", argv[3]);
        return 1;
    }
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    auto lines = whisper_recognizer()->recognize(argv[2], samples, {}, cancel);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!lines) {
        std::fprintf(stderr, "%s\n", lines.error().c_str());
        return 1;
    }
    std::printf("%.3f %zu\n", took.count(), lines->size());
    return 0;
}
