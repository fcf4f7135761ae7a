/*
 * Carries mouse presses from the watcher's thread to a session's queue, and turns them into a tick
 * and ripple marks. A press first goes through the recorder's own test, then is stamped with the
 * clock and pushed to the queue that g_sender points at, where take collects it. g_sender is
 * shared by the whole process, so starting a new watcher redirects the presses.
 */
#include "engine/clicks.hpp"

#include <cmath>

#include "platform/input/clicks.hpp"

namespace vexlo::engine {

namespace {

std::mutex g_on_ui_lock; // guards g_on_ui
PressOnUi g_on_ui;

// The test is copied out and called with the lock released, so a slow test can't hold up
// set_press_on_ui. With no test set, the press counts as a click.
bool press_on_ui(std::int32_t x, std::int32_t y) {
    PressOnUi test;
    {
        std::scoped_lock lock(g_on_ui_lock);
        test = g_on_ui;
    }
    return test && test(x, y);
}

// CLICK_SENDER: where presses go while a recording watches them.
std::mutex g_sender_lock; // guards g_sender
std::shared_ptr<ClickQueue> g_sender;

} // namespace

void set_press_on_ui(PressOnUi test) {
    std::scoped_lock lock(g_on_ui_lock);
    g_on_ui = std::move(test);
}

void ClickQueue::push(const Click& click) {
    std::scoped_lock lock(m_lock);
    m_clicks.push_back(click);
}

std::vector<Click> ClickQueue::take() {
    std::scoped_lock lock(m_lock);
    std::vector<Click> out(m_clicks.begin(), m_clicks.end());
    m_clicks.clear();
    return out;
}

struct ClickWatch::Impl {
    std::unique_ptr<platform::input::ClickWatcher> watcher;
    std::shared_ptr<ClickQueue> queue;
};

ClickWatch::~ClickWatch() {
    // The watcher goes before g_sender_lock is taken: its callback takes that lock too, so
    // stopping its thread with the lock held could deadlock.
    if (m_impl)
        m_impl->watcher.reset();
    // A session dropped late (a cancelled take) leaves the next take's queue in place.
    std::scoped_lock lock(g_sender_lock);
    if (!m_impl || g_sender == m_impl->queue)
        g_sender.reset();
}

Result<std::unique_ptr<ClickWatch>> start_click_watcher(std::shared_ptr<ClickQueue> queue) {
    {
        // Set before the watcher starts, so the first press already finds its queue.
        std::scoped_lock lock(g_sender_lock);
        g_sender = queue;
    }
    std::unique_ptr<ClickWatch> watch(new ClickWatch());
    watch->m_impl = std::make_unique<ClickWatch::Impl>();
    watch->m_impl->queue = std::move(queue);
    auto watcher =
        platform::input::ClickWatcher::start([](platform::input::Button, std::int32_t x, std::int32_t y) {
            if (press_on_ui(x, y))
                return;
            Click click{clock_now(), x, y};
            std::scoped_lock lock(g_sender_lock);
            if (g_sender)
                g_sender->push(click);
        });
    if (!watcher)
        return fail(watcher.error()); // the watch is dropped here, emptying the sender
    watch->m_impl->watcher = std::move(*watcher);
    return watch;
}

std::shared_ptr<const std::vector<float>> build_click_sound() {
    static const auto sound = [] {
        auto samples = std::make_shared<std::vector<float>>(2 * 1440);
        // 1440 frames at 48 kHz are 30 ms. The decay is down to exp(-5.4), about 0.005, at the
        // last frame, so the tick ends near silence.
        for (int i = 0; i < 1440; ++i) {
            const float t = static_cast<float>(i) / 48000.0f;
            const float two_pi = 6.2831855f;
            const float v = std::exp(-180.0f * t) *
                            (0.6f * std::sin(two_pi * 2200.0f * t) + 0.25f * std::sin(two_pi * 5400.0f * t)) *
                            0.35f;
            (*samples)[2 * static_cast<size_t>(i)] = v;
            (*samples)[2 * static_cast<size_t>(i) + 1] = v;
        }
        return std::shared_ptr<const std::vector<float>>(std::move(samples));
    }();
    return sound;
}

bool prune_ripples(std::vector<Click>& ripples, Instant now) {
    // A ripple goes once its age reaches the lifetime: 4,499,999 stays, 4,500,000 goes.
    std::erase_if(ripples, [now](const Click& c) { return now - c.time > ripple_lifetime - 1; });
    return !ripples.empty();
}

std::vector<platform::paint::RippleMark> ripple_marks(const std::vector<Click>& ripples, Instant now,
                                                      std::int32_t left, std::int32_t top) {
    std::vector<platform::paint::RippleMark> out;
    for (const auto& c : ripples)
        if (c.time <= now)
            out.push_back({static_cast<double>(c.x - left), static_cast<double>(c.y - top),
                           static_cast<double>(now - c.time) / static_cast<double>(ripple_lifetime)});
    return out;
}

} // namespace vexlo::engine
