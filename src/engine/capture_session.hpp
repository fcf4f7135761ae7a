#pragma once
// Opening a capture session on a resolved target: its sound sources, the capture of the
// monitor or window, the "capture-frames" thread that takes pictures in as the screen
// changes, and the "recorder-pump" thread. Nothing is written before begin_capture.
//
//     auto [sender, receiver] = event_channel();
//     CaptureOptions options{.events = sender, .output_path = path, ...};
//     auto session = start_capture_session(*resolve_source(id), std::move(options));
//     if (!session) return fail(session.error());   // one sentence for the user
//     { std::scoped_lock hold(session->shared->lock); begin_capture(session->shared->state); }
//     ...
//     auto seconds = finish_session(std::move(*session), Keep::File);
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engine/session.hpp"

namespace vexlo::engine {

struct CaptureOptions {
    EventSender events;
    std::filesystem::path output_path;
    std::optional<std::string> mic_device; // none: the default microphone
    std::string resolution = "original";   // the resolution setting ("original" or a height)
    std::string file_size = "balanced";    // the file-size setting
    SessionFlags flags;                    // live; a missing flag reads as off
    std::uint32_t fps = 30;
};

// Blocks while the sound captures and threads start; call it off the main thread with no
// lock held.
[[nodiscard]] Result<CaptureSession> start_capture_session(CaptureTarget target, CaptureOptions options);

inline constexpr const char* screen_gone_error = "That screen is no longer connected";
inline constexpr const char* area_off_screen_error = "That area isn't on any screen.";

} // namespace vexlo::engine
