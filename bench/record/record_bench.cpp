// Records the primary screen with the computer's sound for a number of seconds through the
// engine, the way a recording runs in the program: session started, begun after the 3 s countdown,
// finished and kept. Prints how long the stop took: from the stop request until the file is
// closed on disk and the session is gone.
// Usage: vexlo_bench_record <file.mp4> <seconds>
//        vexlo_bench_record --x264 <width> <height> <fps>
// The second prints the thread count and x264 parameters a recording of that size is encoded
// with, for handing ffmpeg the same.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string_view>
#include <thread>

#include "common/screen_take.hpp"
#include "engine/encoder.hpp"

int main(int argc, char** argv) {
    using namespace vexlo::engine;
    if (argc == 5 && std::string_view(argv[1]) == "--x264") {
        vexlo::Size size{static_cast<std::uint32_t>(std::atoi(argv[2])),
                         static_cast<std::uint32_t>(std::atoi(argv[3]))};
        auto fps = static_cast<std::uint32_t>(std::atoi(argv[4]));
        auto x264 = vexlo::platform::media::x264_options(
            mp4_settings(encoder_config(size, {}, FileSize::Balanced, fps, false, true), 0));
        std::printf("-threads %d -x264-params %s\n", x264.threads, x264.params.c_str());
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: vexlo_bench_record <file.mp4> <seconds>\n", stderr);
        return 2;
    }
    auto target = bench::primary_screen();
    if (!target)
        return 1;
    // The countdown's 3 s: the file is opened meanwhile.
    auto session = bench::begin_screen_take(*target, argv[1], std::chrono::seconds(3));
    if (!session)
        return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    auto stop = std::chrono::steady_clock::now();
    auto kept = std::move(*session).finish(Keep::File);
    auto stopped = std::chrono::steady_clock::now();
    if (!kept) {
        std::fputs(fmt::format("{}\n", kept.error()).c_str(), stderr);
        return 1;
    }
    std::printf("stop to file: %.0f ms\n", std::chrono::duration<double, std::milli>(stopped - stop).count());
    return 0;
}
