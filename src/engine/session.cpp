/*
 * Carries session steps from the threads that ask for them to whichever thread holds the session
 * lock. `ask` leaves a step in a list and wakes the waiters; `follow_asks` runs the list under the
 * session lock, then has `follow_phase` copy the new phase into the `paused` flag that
 * `wait_while_paused` watches. The list has a lock of its own, so asking never waits for the
 * session.
 */
#include "engine/session.hpp"

#include "engine/audio_mix.hpp"
#include "engine/pump.hpp"

namespace vexlo::engine {

void SharedSession::follow_phase() {
    const bool now_paused = state.phase == SessionPhase::Paused;
    rest_sources(state.mixer, now_paused);
    {
        // The flag changes under the lock a waiter holds while testing it, so no change falls
        // between its look and its sleep.
        std::scoped_lock hold(rest_lock);
        if (paused.exchange(now_paused) == now_paused)
            return;
    }
    rest_changed.notify_all();
}

void SharedSession::ask(AskedStep step) {
    {
        std::scoped_lock hold(asked_lock);
        asked.push_back(step);
        any_asked.store(true);
    }
    // Through the rest lock, so a paused pump between its look and its wait still hears it.
    { std::scoped_lock hold(rest_lock); }
    rest_changed.notify_all();
}

void SharedSession::follow_asks() {
    if (!any_asked.load())
        return;
    std::vector<AskedStep> steps;
    {
        std::scoped_lock hold(asked_lock);
        // Swapped out, so `asked_lock` is free while the steps run.
        steps.swap(asked);
        any_asked.store(false);
    }
    for (const AskedStep& s : steps) {
        switch (s.step) {
        case Step::Begin:
            begin_capture(state, s.at);
            break;
        case Step::Pause:
            pause_capture(state, s.at);
            break;
        case Step::Resume:
            resume_capture(state, s.at);
            break;
        case Step::Restart:
            restart_capture(state);
            break;
        case Step::End:
            end_capture(state, s.at);
            break;
        }
    }
    // Once per batch: Pause then Resume taken together leave `paused` as it was.
    follow_phase();
}

void SharedSession::wait_while_paused(const std::stop_token& stop,
                                      std::optional<std::chrono::milliseconds> limit, WakeFor wake) {
    const auto woken = [this, wake] {
        return !paused.load() || (wake == WakeFor::AnyStep && any_asked.load());
    };
    std::unique_lock hold(rest_lock);
    if (limit)
        rest_changed.wait_for(hold, stop, *limit, woken);
    else
        rest_changed.wait(hold, stop, woken);
}

std::optional<std::unique_lock<std::timed_mutex>> lock_session(SharedSession& session,
                                                               std::chrono::milliseconds limit) {
    std::unique_lock hold(session.lock, std::defer_lock);
    if (!hold.try_lock_for(limit))
        return std::nullopt;
    return hold;
}

} // namespace vexlo::engine
