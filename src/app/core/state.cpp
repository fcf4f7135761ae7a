#include "app/core/state.hpp"

namespace vexlo::app {

namespace {
// Never destroyed. The App owns threads that log, publish and read the settings; joining them
// while the program's other statics are being torn down at exit would let them reach what is
// already gone. The program ends with quick_exit, and a test process simply ends.
App* g_app = nullptr;
} // namespace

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
    if (!g_app)
        g_app = app.release();
}

} // namespace vexlo::app
