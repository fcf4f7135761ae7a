#include "app/recording/inlay.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "base/thread.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"
#include "platform/x11/window_copy.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::app {

namespace x11 = platform::x11;
namespace windows = platform::desktop::windows;
using platform::desktop::MainThread;

namespace {

constexpr const char* kInlay = "inlay";

// The running copy, kept beside the state rather than in it: starting and stopping a copy waits
// on its thread, which nothing holding the state lock may do.
struct RunningCopy {
    std::mutex lock; // guards copy
    std::unique_ptr<x11::WindowCopy> copy;
};
RunningCopy& running() {
    static RunningCopy r;
    return r;
}

// The replaced copy is stopped after the lock is released.
void swap_copy(std::unique_ptr<x11::WindowCopy> fresh) {
    std::unique_ptr<x11::WindowCopy> old;
    {
        std::scoped_lock lock(running().lock);
        old = std::exchange(running().copy, std::move(fresh));
    }
}

// Starts copying the inlaid window into the inlay window, in place of any earlier copy. A
// window that can't be copied leaves the dark frame empty.
void start_copy(App& app) {
    auto target = MainThread::call([] { return windows::x11_id(kInlay); });
    if (!target)
        return;
    const auto source = app.state.lock()->inlay_window;
    std::unique_ptr<x11::WindowCopy> fresh;
    if (source)
        if (auto made = x11::WindowCopy::open(*source, *target))
            fresh = std::move(*made);
    swap_copy(std::move(fresh));
}

void place_copy(const Rect& box) {
    std::scoped_lock lock(running().lock);
    if (running().copy)
        running().copy->place(box);
}

// True while the watcher runs; two quick turns on start one.
std::atomic<bool> g_watching{false};

// Every 500 ms: turns the inlay off once its window is closed or hidden, and places it again
// when the window's shape changes by a hundredth or more.
void watch(App& app, std::stop_token stop) {
    std::optional<long> last;
    while (!stopped_within(stop, std::chrono::milliseconds(500))) {
        const auto window = app.state.lock()->inlay_window;
        if (!window) {
            g_watching = false;
            // A set_inlay that came meanwhile found the watcher still running: it goes on for it.
            if (app.state.lock()->inlay_window && !g_watching.exchange(true))
                continue;
            return;
        }
        if (!x11::window_shown(*window)) {
            g_watching = false;
            set_inlay(app, std::nullopt);
            return;
        }
        if (auto aspect = x11::client_aspect(*window)) {
            const auto k = static_cast<long>(*aspect * 100);
            if (k != last) {
                last = k;
                place_inlay(app);
            }
        }
    }
    g_watching = false;
}

std::uint32_t inlay_width(const std::string& size) {
    if (size == "S")
        return 280;
    if (size == "L")
        return 560;
    return 400;
}

} // namespace

InlayPlace inlay_place(const Rect& region, std::optional<double> aspect, const std::string& size,
                       const std::string& corner, double scale) {
    double a = aspect && std::isfinite(*aspect) ? *aspect : 16.0 / 9.0;
    a = std::clamp(a, 0.5, 3.0);
    const double base = inlay_width(size);
    InlayPlace p;
    p.width = scaled(base + 12, scale);
    p.height = scaled(base / a + 12, scale);
    p.inset = scaled(6, scale);
    const std::int32_t margin = scaled(18, scale);
    const bool left = !corner.empty() && corner.back() == 'l';
    const bool top = !corner.empty() && corner.front() == 't';
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    p.x = clamp32(left ? std::int64_t{region.left} + margin : std::int64_t{region.right} - p.width - margin);
    p.y = clamp32(top ? std::int64_t{region.top} + margin : std::int64_t{region.bottom} - margin - p.height);
    return p;
}

void place_inlay(App& app) {
    if (!MainThread::is_current())
        return MainThread::call([&] { place_inlay(app); });
    if (!window_exists(kInlay))
        return;
    auto place = corner_region(app);
    if (!place)
        return;
    const auto window = place->inlay_window;
    const InlayPlace p = inlay_place(place->region, window ? x11::client_aspect(*window) : std::nullopt,
                                     place->settings.inlaySize, place->settings.inlayCorner, place->scale);
    MainThread::call([&] { windows::set_position(kInlay, p.x, p.y); });
    set_physical_size(kInlay, p.width, p.height);
    place_copy({p.inset, p.inset, p.width - p.inset, p.height - p.inset});
}

Result<void> create_inlay_window(App& app) {
    auto options = helper_options(kInlay, "inlay/inlay.html", "Vexlo inlay");
    options.width = 320;
    options.height = 200;
    options.focus = false;
    options.recorded = true; // the inlay is there to be recorded
    if (auto made = MainThread::call([&] { return windows::create(options); }); !made)
        return made;
    // The copy paints into the window: it goes with it.
    MainThread::call([] {
        windows::on_event(kInlay, [](const std::string&, const platform::desktop::WindowEvent& event) {
            if (event.kind == platform::desktop::WindowEventKind::Destroyed)
                swap_copy(nullptr);
        });
    });
    start_copy(app);
    place_inlay(app);
    MainThread::call([] { windows::show(kInlay); });
    return {};
}

void set_inlay(App& app, const std::optional<std::string>& source_id) {
    std::optional<std::uint64_t> window;
    std::string title;
    if (source_id)
        if (auto target = engine::resolve_source(*source_id);
            target && target->kind == engine::TargetKind::Window)
            window = target->handle, title = target->label;
    swap_copy(nullptr);
    {
        auto st = app.state.lock();
        st->inlay_window = window;
        st->inlay_title = title;
    }
    if (window_exists(kInlay)) {
        start_copy(app);
        place_inlay(app);
    }
    publish(app);
    if (window && !g_watching.exchange(true))
        app.jobs.start("inlay-watch", [&app](std::stop_token stop) { watch(app, stop); });
}

} // namespace vexlo::app
