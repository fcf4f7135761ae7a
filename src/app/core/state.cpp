#include "app/core/state.hpp"

#include <algorithm>

namespace vexlo::app {

namespace {
// Never destroyed. The App owns threads that log, publish and read the settings; joining them
// while the program's other statics are being torn down at exit would let them reach what is
// already gone. The program ends with quick_exit, and a test process simply ends.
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
    if (!g_app)
        g_app = app.release();
}

} // namespace vexlo::app
