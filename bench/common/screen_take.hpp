#pragma once
// What the recording benches share: a take of the primary screen with the computer's sound,
// started and begun through the engine as the program's recording is.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <thread>

#include "engine/capture_session.hpp"
#include "engine/sources.hpp"

namespace bench {

// The primary screen as a source, or none (said on stderr).
inline std::optional<vexlo::engine::CaptureTarget> primary_screen() {
    auto id = vexlo::engine::primary_screen_id();
    auto target = id ? vexlo::engine::resolve_source(*id) : std::nullopt;
    if (!target)
        std::fputs("no screen to record\n", stderr);
    return target;
}

// A take of `target` into `file` (balanced size, 30 fps, the computer's sound), started, then
// begun after `countdown` as the program's countdown does; none when it couldn't start (said on
// stderr).
inline std::optional<vexlo::engine::CaptureSession>
begin_screen_take(const vexlo::engine::CaptureTarget& target, const std::filesystem::path& file,
                  std::chrono::duration<double> countdown = {}) {
    using namespace vexlo::engine;
    CaptureOptions options;
    options.output_path = file;
    options.flags.system_audio = std::make_shared<std::atomic<bool>>(true);
    options.file_size = FileSize::Balanced;
    options.fps = 30;
    auto session = start_capture_session(target, std::move(options));
    if (!session) {
        std::fputs(fmt::format("{}\n", session.error()).c_str(), stderr);
        return std::nullopt;
    }
    std::this_thread::sleep_for(countdown);
    // A session still opening its encoder begins at this moment once it is free.
    session->begin(clock_now());
    return std::move(*session);
}

} // namespace bench
