#include "app/core/publish.hpp"

#include <cmath>
#include <limits>

#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "app/core/view.hpp"
#include "app/core/windows.hpp"
#include "platform/desktop/events.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

namespace {

// What one publish decides from one holding of the state lock. Every later step works from
// it, so the tray, the pages and the helper windows of one run agree with each other.
struct Snapshot {
    std::uint64_t seq = 0; // given out under the state lock: a larger number is a newer state
    nlohmann::ordered_json view;
    Phase phase = Phase::Idle;
    std::function<void()> tray;                   // the tray's step, when a tray was built
    Result<void> (*inlay_window)(App&) = nullptr; // the inlay's maker, when one was handed in
    bool show_bar_again = false;                  // the bar was hidden during a session that has ended
    bool bubble = false, frame = false, inlay = false, draw = false; // helper windows wanted
};

// Main thread only: the newest snapshot applied. An older one arriving later is dropped, so
// overlapping publishes never take a page (or a window) back to an older state.
std::uint64_t g_applied = 0;

Snapshot take_snapshot(App& app) {
    // The X server and the disk are asked before the state lock is taken.
    const ViewFacts facts = gather_view_facts(app);
    auto st = app.state.lock();
    Snapshot snap;
    snap.seq = ++st->publish_seq;
    snap.phase = st->phase;
    snap.view = build_view(*st, facts);
    if (st->publish_targets.tray)
        snap.tray = st->publish_targets.tray(*st);
    snap.inlay_window = st->publish_targets.inlay_window;

    if (st->phase == Phase::Idle) {
        snap.show_bar_again = st->bar_hidden_in_session;
        st->bar_hidden_in_session = false;
    }
    app.bar_shown.store(st->bar_visible && !st->bar_hidden_in_session);
    app.drawing_on.store(st->drawing);
    const bool session =
        st->phase == Phase::Countdown || st->phase == Phase::Recording || st->phase == Phase::Paused;
    snap.bubble = st->settings.camera && st->bar_visible && st->phase != Phase::Saving && !st->saved;
    snap.frame = session && st->source && st->source->kind != engine::TargetKind::Screen;
    snap.inlay = st->inlay_window && st->bar_visible;
    snap.draw = (st->phase == Phase::Recording || st->phase == Phase::Paused) && st->drawing;
    return snap;
}

// Runs on the main thread with the newest snapshot.
void apply(App& app, const Snapshot& snap) {
    if (snap.tray)
        snap.tray();
    desktop::emit_all_text(std::string(event_row(Event::View).name),
                           snap.view.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    ensure_window(app, "bubble", snap.bubble, create_bubble_window);
    ensure_window(app, "frame", snap.frame, create_frame_window);
    if (snap.inlay_window)
        ensure_window(app, "inlay", snap.inlay, snap.inlay_window);
    ensure_window(app, "draw", snap.draw, create_draw_window);
}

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
    Snapshot snap = take_snapshot(app);
    desktop::MainThread::post([&app, snap = std::move(snap)] {
        // Shown again without being raised; also from an older snapshot, as the flag is
        // cleared by the snapshot that saw it.
        if (snap.show_bar_again && desktop::windows::exists("bar"))
            desktop::windows::show("bar");
        if (snap.seq <= g_applied)
            return;
        g_applied = snap.seq;
        apply(app, snap);
    });
}

void set_progress(App& app, std::string_view stage, float progress) {
    bool changed;
    {
        auto st = app.state.lock();
        auto& t = st->transcribing;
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
