/*
 * Runs the engine's watchdog loop on a thread of its own and lets it reach the application state
 * through Host. The session slots are handed out only inside with_sessions, and an abandoned
 * session is noted in the state under the lock already held there.
 */
#include "app/recording/encoder_watchdog.hpp"

#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "base/thread.hpp"
#include "engine/watchdog.hpp"

namespace vexlo::app {

namespace {

class Host final : public engine::WatchdogHost {
  public:
    explicit Host(App& app) : m_app(app) {}

    void with_sessions(const std::function<void(engine::SessionSlots)>& look) override {
        auto st = m_app.state.lock();
        // session_abandoned works through this pointer instead of locking again; outside this call
        // it is null.
        m_locked = &*st;
        look(engine::SessionSlots{st->clips_session, st->recording_session});
        m_locked = nullptr;
    }

    void session_abandoned(engine::SessionKind kind, const std::string& error) override {
        // Called inside with_sessions, which holds the state lock.
        AppState& st = *m_locked;
        if (kind == engine::SessionKind::Clips) {
            st.clipsError = error;
        } else {
            // Only a lost recording ends the take; lost clips leave the phase alone.
            st.phase = Phase::Idle;
            st.error = error;
        }
    }

    void publish() override { app::publish(m_app); }

    void wait_for_sessions(const std::stop_token& stop) override { m_app.watchdog_bell.wait(stop); }

  private:
    App& m_app;
    AppState* m_locked = nullptr; // while with_sessions holds the state lock
};

} // namespace

void start_encoder_watchdog(App& app) {
    app.encoder_watchdog = start_thread("encoder-watch", [&app](std::stop_token stop) {
        Host host(app);
        engine::encoder_watchdog_thread(host, stop);
    });
}

} // namespace vexlo::app
