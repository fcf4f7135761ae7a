#include "app/core/state.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/task_pool.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

namespace {
// Destroyed by end_app only, never by a static destructor: the App owns threads that log,
// publish and read the settings, which must end before the program's other statics go.
App* g_app = nullptr;
} // namespace

OpenSnip* find_open_snip_locked(AppState& state, std::string_view id) {
    auto it = std::ranges::find_if(state.open_snips, [&](const OpenSnip& s) { return s.id == id; });
    return it == state.open_snips.end() ? nullptr : &*it;
}

std::string unique_snip_id_locked(const AppState& state, const std::string& stem) {
    auto taken = [&](const std::string& id) {
        return std::ranges::any_of(state.open_snips, [&](const OpenSnip& s) { return s.id == id; });
    };
    std::string id = stem;
    for (int n = 2; taken(id); ++n)
        id = stem + " (" + std::to_string(n) + ")";
    return id;
}

bool remove_open_snip_locked(AppState& state, std::string_view id) {
    return std::erase_if(state.open_snips, [&](const OpenSnip& s) { return s.id == id; }) > 0;
}

std::string_view phase_name(Phase phase) {
    switch (phase) {
    case Phase::Idle:
        return "idle";
    case Phase::Countdown:
        return "countdown";
    case Phase::Recording:
        return "recording";
    case Phase::Paused:
        return "paused";
    case Phase::Saving:
        return "saving";
    }
    return "idle";
}

LiveFlags::LiveFlags(const Settings& settings) {
    for (Flag* flag : {&mic, &micAutoLevel, &micNoiseRemoval, &clickEffect, &clickSound, &cursorHighlight,
                       &systemAudio, &clipMic, &clipSystemAudio})
        *flag = std::make_shared<std::atomic<bool>>(false);
    store(settings);
}

void LiveFlags::store(const Settings& s) {
    mic->store(s.mic);
    micAutoLevel->store(s.micAutoLevel);
    micNoiseRemoval->store(s.micNoiseRemoval);
    clickEffect->store(s.clickEffect);
    clickSound->store(s.clickSound);
    cursorHighlight->store(s.cursorHighlight);
    systemAudio->store(s.systemAudio);
    clipMic->store(s.clipMic);
    clipSystemAudio->store(s.clipSystemAudio);
}

App& the_app() {
    return *g_app;
}

void register_app(std::unique_ptr<App> app) {
    // A second registration keeps the first App, as the managed state is never replaced.
    if (!g_app) {
        g_app = app.release();
        desktop::open_task_pool(); // closed by the end of an App before it
    }
}

bool end_app(std::chrono::milliseconds limit) {
    const bool main_thread = desktop::MainThread::is_current();
    App* app = g_app;
    // Asked again on every round: a job may start another, and a page command another task,
    // until they have all ended.
    const auto stop = [app] {
        if (app) {
            app->jobs.request_stop();
            for (std::jthread* thread : {&app->quit_thread, &app->encoder_watchdog, &app->update_checker})
                thread->request_stop();
        }
        desktop::stop_task_pool();
        stop_parked_threads();
    };
    const auto running = [app] {
        return (app ? app->jobs.reap() : 0) + desktop::reap_task_pools() + reap_parked_threads();
    };
    const auto until = std::chrono::steady_clock::now() + limit;
    for (stop(); running() > 0; stop()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        if (main_thread)
            desktop::MainThread::run_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What they posted last runs while the App still stands.
    if (main_thread)
        desktop::MainThread::run_pending();
    delete std::exchange(g_app, nullptr);
    return true;
}

} // namespace vexlo::app
