// Memory after many takes: records the primary screen with the computer's sound in back-to-back
// takes through the engine, as the program does (session started, begun, finished and kept),
// and prints the process's resident memory before the first take and after every tenth.
// Usage: vexlo_bench_takes <folder> <takes> <seconds per take>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <thread>

#include "common/screen_take.hpp"

namespace {

// VmRSS of this process in MiB, from /proc.
long resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vexlo::engine;
    if (argc != 4) {
        std::fputs("usage: vexlo_bench_takes <folder> <takes> <seconds per take>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int takes = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    auto target = bench::primary_screen();
    if (!target)
        return 1;
    std::printf("before the first take: %ld MiB\n", resident_mib());
    for (int take = 1; take <= takes; ++take) {
        const auto file = folder / fmt::format("take-{}.mp4", take);
        auto session = bench::begin_screen_take(*target, file);
        if (!session)
            return 1;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto kept = std::move(*session).finish(Keep::File);
        if (!kept) {
            std::fputs(fmt::format("{}\n", kept.error()).c_str(), stderr);
            return 1;
        }
        std::filesystem::remove(file);
        if (take % 10 == 0)
            std::printf("after %d takes: %ld MiB\n", take, resident_mib());
        std::fflush(stdout);
    }
    return 0;
}
