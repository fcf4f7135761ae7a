#include "app/publish.hpp"

#include <cmath>
#include <limits>

#include "app/view.hpp"
#include "platform/desktop/events.hpp"
#include "platform/desktop/main_thread.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

namespace {

// Main thread only: the number of the newest snapshot applied.
std::uint64_t g_applied = 0;

int whole_percent(float progress) {
    if (std::isnan(progress))
        return 0;
    float p = progress * 100.0f;
    if (p >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (p <= static_cast<float>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(p);
}

} // namespace

void publish(App& app) {
    // The changeable shortcuts are registered first, and their failures written into the
    // state, once the shortcut service is in place.

    // One snapshot: everything after this works from it, so the tray, the pages and the
    // helper windows of one run agree.
    std::uint64_t seq;
    nlohmann::ordered_json view;
    {
        std::scoped_lock lock(app.state_lock);
        seq = ++app.publish_seq;
        view = build_view(app.state);
    }

    desktop::MainThread::post([seq, payload = view.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
        if (seq <= g_applied)
            return; // a newer snapshot is already out
        g_applied = seq;
        desktop::emit_all_text("view", payload);
    });
}

void set_progress(App& app, std::string_view stage, float progress) {
    bool changed;
    {
        std::scoped_lock lock(app.state_lock);
        auto& t = app.state.transcribing;
        if (!t)
            return;
        changed = t->stage != stage || whole_percent(t->progress) != whole_percent(progress);
        t->stage = std::string(stage);
        t->progress = progress;
    }
    if (changed)
        publish(app);
}

} // namespace vexlo::app
