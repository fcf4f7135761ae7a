#pragma once
// The encoder watchdog: every 2 s it looks at the heartbeats of the clips session and the
// recording session in the application state, and abandons one whose encoder hangs (at most one
// per pass, the clips session first). The application plugs in through WatchdogHost.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/capture_session.hpp"
#include "engine/gpu.hpp"

namespace vexlo::engine {

enum class SessionKind { Clips, Recording };

// The session slots of the application state, valid while its lock is held.
struct SessionSlots {
    std::optional<CaptureSession>& clips;
    std::optional<CaptureSession>& recording;
};

class WatchdogHost {
  public:
    virtual ~WatchdogHost() = default;
    // Runs `look` with the application state locked; `look` is short and takes no other lock.
    virtual void with_sessions(const std::function<void(SessionSlots)>& look) = 0;
    // Called inside `look` when a session is taken out: store `error` as the clips error text, or
    // for the recording set the phase to idle and store it as the error text.
    virtual void session_abandoned(SessionKind kind, const std::string& error) = 0;
    // The refresh after a pass that took a session out. No lock held.
    virtual void publish() = 0;
    // Called when there is nothing to watch (no session, no parked thread): returns once a
    // session may have come, or `stop` is asked for. This one returns at once, keeping the
    // 2 s rhythm.
    virtual void wait_for_sessions(const std::stop_token& stop) { (void)stop; }
};

// What a watchdog with nothing to watch sleeps on, rung when a session is put in place.
class WatchdogBell {
  public:
    void ring();
    // Until rung since the last wait ended, or `stop` is asked for.
    void wait(const std::stop_token& stop);

  private:
    std::mutex m_lock; // guards m_rung
    std::condition_variable_any m_woken;
    bool m_rung = false;
};

inline constexpr const char* clips_abandoned_error =
    "Clips stopped: the graphics card's encoder stopped responding. Quit and open Vexlo to try again.";
inline constexpr const char* recording_abandoned_error =
    "Recording stopped: the graphics card's encoder stopped responding. The file should play up to "
    "that point, and the next recording uses another encoder.";

// One look at instant `now`; returns the kind of session abandoned, if any.
std::optional<SessionKind> watchdog_pass(WatchdogHost& host, Instant now,
                                         const AdapterLister& adapters = list_adapters);

inline constexpr std::chrono::milliseconds watchdog_period{2000};

// The watchdog thread's body: a pass every `period` while there is a session or a parked
// thread, else asleep in the host's wait_for_sessions, until `stop` is requested. Its owner
// starts it as "encoder-watch".
void encoder_watchdog_thread(WatchdogHost& host, std::stop_token stop,
                             std::chrono::milliseconds period = watchdog_period);

} // namespace vexlo::engine
