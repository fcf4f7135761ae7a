/*
 * Lends the encoder watchdog the application state: the watchdog looks at both session slots under
 * the state lock, records an abandoned session's error while that lock is still held, and
 * publishes.
 */
#include "app/engine_host.hpp"

#include <pthread.h>

#include "app/publish.hpp"
#include "engine/watchdog.hpp"

namespace vexlo::app {

namespace {

class Host final : public engine::WatchdogHost {
public:
    explicit Host(App& app) : m_app(app) {}

    void with_sessions(const std::function<void(engine::SessionSlots)>& look) override {
        std::scoped_lock lock(m_app.state_lock);
        look(engine::SessionSlots{m_app.state.clips_session, m_app.state.recording_session});
    }

    void session_abandoned(engine::SessionKind kind, const std::string& error) override {
        // Called inside with_sessions: the state lock is held.
        auto& st = m_app.state;
        if (kind == engine::SessionKind::Clips) {
            st.clipsError = error;
        } else {
            // Back to Idle, because ring_wanted and save_clip refuse clips in any other phase.
            st.phase = Phase::Idle;
            st.error = error;
        }
    }

    // Takes the state lock itself, so it must run after with_sessions has returned.
    void publish() override { app::publish(m_app); }

private:
    App& m_app;
};

} // namespace

void start_encoder_watchdog(App& app) {
    // Never joined: the watchdog runs until the process exits.
    static auto* host = new Host(app);
    // Held through a pointer that is never deleted: a static jthread object would be joined at
    // exit. A second call starts nothing.
    static auto* thread = new std::jthread([](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "encoder-watchdog");
        engine::encoder_watchdog_thread(*host, stop);
    });
    (void)thread;
}

} // namespace vexlo::app
