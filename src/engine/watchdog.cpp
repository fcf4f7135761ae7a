/*
 * Takes a session with a hung encoder out of the application state, then cleans up after it.
 * watchdog_pass empties the slot under the host's lock, and abandons, reaps and publishes once
 * that is released. encoder_watchdog_thread repeats the pass on a timer and, when idle, sleeps in
 * the host; WatchdogBell is something a host can sleep on.
 */
#include "engine/watchdog.hpp"

#include <condition_variable>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace vexlo::engine {

namespace {

bool hung(const std::optional<CaptureSession>& slot, Instant now) {
    return slot && slot->hung(now);
}

} // namespace

std::optional<SessionKind> watchdog_pass(WatchdogHost& host, Instant now, const AdapterLister& adapters) {
    // Declared outside the callback so that the session outlives the lock: moved out while it is
    // held, abandoned after.
    std::optional<CaptureSession> taken;
    std::optional<SessionKind> kind;
    host.with_sessions([&](SessionSlots slots) {
        if (hung(slots.clips, now)) {
            log_text("encoder stopped responding: Clips abandoned");
            host.session_abandoned(SessionKind::Clips, clips_abandoned_error);
            taken.emplace(std::move(*slots.clips));
            // Moving the session out leaves the optional engaged; without the reset the slot would
            // still count as filled.
            slots.clips.reset();
            kind = SessionKind::Clips;
        } else if (hung(slots.recording, now)) {
            log_text("encoder stopped responding: recording abandoned");
            host.session_abandoned(SessionKind::Recording, recording_abandoned_error);
            taken.emplace(std::move(*slots.recording));
            slots.recording.reset();
            kind = SessionKind::Recording;
        }
    });
    if (taken)
        std::move(*taken).abandon(adapters);
    reap_parked_threads(); // pumps and probes that came back from a stuck driver
    // Only a pass that changed the state publishes: every view makes the pages draw again.
    if (kind)
        host.publish();
    return kind;
}

void WatchdogBell::ring() {
    {
        std::scoped_lock hold(m_lock);
        // The flag remembers a ring that comes before wait; several such rings end one wait.
        m_rung = true;
    }
    m_woken.notify_all();
}

void WatchdogBell::wait(const std::stop_token& stop) {
    std::unique_lock hold(m_lock);
    m_woken.wait(hold, stop, [this] { return m_rung; });
    m_rung = false;
}

void encoder_watchdog_thread(WatchdogHost& host, std::stop_token stop, std::chrono::milliseconds period) {
    std::mutex lock;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock hold(lock);
            // The predicate is always false, so only the period's end or a stop request ends this
            // wait.
            if (wake.wait_for(hold, stop, period, [] { return false; }) || stop.stop_requested())
                return;
        }
        watchdog_pass(host, clock_now());
        // Nothing to watch: no timer wakes the thread until a session comes.
        bool watching = reap_parked_threads() > 0;
        host.with_sessions(
            [&](SessionSlots slots) { watching = watching || slots.clips || slots.recording; });
        if (!watching)
            host.wait_for_sessions(stop);
    }
}

} // namespace vexlo::engine
