#include "engine/session.hpp"

#include "engine/audio_mix.hpp"
#include "engine/pump.hpp"

namespace vexlo::engine {

void SharedSession::follow_phase() {
    const bool now_paused = state.phase == SessionPhase::Paused;
    rest_sources(state.mixer, now_paused);
    {
        std::scoped_lock hold(rest_lock);
        if (paused.exchange(now_paused) == now_paused)
            return;
    }
    rest_changed.notify_all();
}

void SharedSession::follow_end() {
    if (const Instant at = end_asked.load(); at != no_end)
        end_capture(state, at);
}

void SharedSession::wait_while_paused(const std::stop_token& stop, std::chrono::milliseconds limit) {
    std::unique_lock hold(rest_lock);
    rest_changed.wait_for(hold, stop, limit, [this] { return !paused.load(); });
}

std::optional<std::unique_lock<std::timed_mutex>> lock_session(SharedSession& session,
                                                               std::chrono::milliseconds limit) {
    std::unique_lock hold(session.lock, std::defer_lock);
    if (!hold.try_lock_for(limit))
        return std::nullopt;
    return hold;
}

} // namespace vexlo::engine
