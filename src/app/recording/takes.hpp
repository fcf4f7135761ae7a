#pragma once
// What recording, the clips ring and quitting share about a take: a step asked of a session
// again until it is free, and, for a take that keeps nothing, its session ended without a file
// and the empty file reserved for it removed.
#include <filesystem>
#include <functional>

#include "app/core/app_types.hpp"
#include "engine/capture_session.hpp"

namespace vexlo::app {

// Runs `act` under the state lock until it gets through (answers true), for as long as
// `session` finds the session it is meant for (none once the take moved on). A session lock is
// taken under the state lock only if it is free at once, so `act` finds a session busy now and
// then: it is waited for with no lock held, and asked again. True when `act` got through.
// Blocks: call it on a thread of its own with no lock held.
bool act_when_free(App& app, const std::function<engine::CaptureSession*(AppState&)>& session,
                   const std::function<bool(AppState&)>& act);

// Ends a session without keeping anything, on a thread of its own.
void discard_session(engine::CaptureSession session);

// Removes the empty file reserved for a take that never wrote anything.
void drop_reserved_file(const std::filesystem::path& path);

} // namespace vexlo::app
