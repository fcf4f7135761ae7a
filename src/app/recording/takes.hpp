#pragma once
// What recording, the clips ring and quitting share about a take that keeps nothing: its
// session ended without a file, and the empty file reserved for it removed.
#include <filesystem>

#include "engine/capture_session.hpp"

namespace vexlo::app {

// Ends a session without keeping anything, on a thread of its own.
void discard_session(engine::CaptureSession session);

// Removes the empty file reserved for a take that never wrote anything.
void drop_reserved_file(const std::filesystem::path& path);

} // namespace vexlo::app
