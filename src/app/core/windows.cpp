#include "app/core/windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "app/core/state.hpp"
#include "base/log.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/monitors.hpp"
#include "platform/x11/panels.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
namespace x11 = platform::x11;
using desktop::MainThread;
namespace windows = desktop::windows;

namespace {

// CREATING_WINDOWS: the labels whose creation thread runs, and what the newest ensure_window
// asked for each label, so a creation that finishes after its window stopped being wanted
// closes it again.
struct Creating {
    std::mutex lock;
    std::map<std::string, bool, std::less<>> running; // label → wanted now
};
Creating& creating() {
    static Creating c;
    return c;
}

void create_window_thread(App& app, const std::string& label, WindowCreator creator) {
    if (!window_exists(label)) {
        if (auto made = creator(app); !made)
            log_text(fmt::format("{} window: {}", label, made.error()));
    }
    bool wanted;
    {
        std::scoped_lock lock(creating().lock);
        auto it = creating().running.find(label);
        wanted = it == creating().running.end() || it->second;
        if (it != creating().running.end())
            creating().running.erase(it);
    }
    if (!wanted)
        MainThread::post([label] { windows::destroy(label); });
}

// RandR monitors, read on the calling thread's own connection.
std::vector<x11::Monitor> x11_monitors() {
    return x11::list_monitors();
}

// The GDK monitor that starts where `m` does, for its work area.
std::optional<desktop::Monitor> gdk_monitor_at(const x11::Monitor& m) {
    auto all = MainThread::call([] { return desktop::monitors(); });
    for (const auto& g : all)
        if (g.bounds.left == m.bounds.left && g.bounds.top == m.bounds.top)
            return g;
    return std::nullopt;
}

std::uint32_t bubble_side(const std::string& size) {
    if (size.size() == 1 && size[0] == 'S')
        return 160;
    if (size.size() == 1 && size[0] == 'L')
        return 272;
    return 208;
}

void raise_above(std::initializer_list<const char*> labels) {
    MainThread::call([&] {
        for (const char* label : labels)
            if (windows::exists(label))
                windows::set_always_on_top(label, true);
    });
}

} // namespace

bool window_exists(const std::string& label) {
    return MainThread::call([&] { return windows::exists(label); });
}

std::optional<x11::Monitor> x11_monitor(std::optional<std::uint64_t> handle) {
    for (const auto& m : x11_monitors())
        if (handle ? m.handle == *handle : m.primary)
            return m;
    return std::nullopt;
}

std::optional<Rect> work_area(const x11::Monitor& monitor) {
    auto g = gdk_monitor_at(monitor);
    if (!g)
        return std::nullopt;
    // A panel or tray that reserves no strip (or a desktop with no window manager to keep a work
    // area) still takes the clicks on it: windows kept in a corner stay off it all the same.
    return clear_of_panels(g->workarea, g->bounds, x11::panel_frames());
}

// windows::set_size takes logical pixels.
void set_physical_size(const std::string& label, std::int64_t width, std::int64_t height) {
    MainThread::call([&] {
        double scale = windows::scale_factor(label);
        windows::set_size(label, static_cast<int>(std::clamp<std::int64_t>(width, 1, INT32_MAX) / scale),
                          static_cast<int>(std::clamp<std::int64_t>(height, 1, INT32_MAX) / scale));
    });
}

// Options every helper window shares: hidden until placed, borderless, see-through, on top.
desktop::WindowOptions helper_options(std::string label, std::string page, std::string title) {
    return {.label = std::move(label),
            .page = std::move(page),
            .title = std::move(title),
            .decorations = false,
            .transparent = true,
            .always_on_top = true,
            .skip_taskbar = true,
            .resizable = false,
            .visible = false};
}

std::int32_t scaled(double length, double scale) {
    double v = std::trunc(length * scale);
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

const desktop::Monitor* nearest_monitor(std::span<const desktop::Monitor> monitors, int x, int y) {
    const desktop::Monitor* best = nullptr;
    std::int64_t best_distance = 0;
    for (const auto& m : monitors) {
        auto gap = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
            return v < lo ? lo - v : v >= hi ? v - hi + 1 : 0;
        };
        std::int64_t dx = gap(x, m.bounds.left, m.bounds.right);
        std::int64_t dy = gap(y, m.bounds.top, m.bounds.bottom);
        std::int64_t distance = dx * dx + dy * dy;
        if (!best || distance < best_distance)
            best = &m, best_distance = distance;
    }
    return best;
}

const desktop::Monitor* primary_monitor(std::span<const desktop::Monitor> monitors) {
    auto it = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    return it == monitors.end() ? nullptr : &*it;
}

void ensure_window(App& app, std::string_view label_view, bool wanted, WindowCreator creator) {
    std::string label(label_view);
    bool exists = window_exists(label);
    if (wanted && exists)
        return;
    if (!wanted) {
        {
            std::scoped_lock lock(creating().lock);
            if (auto it = creating().running.find(label); it != creating().running.end())
                it->second = false;
        }
        if (exists)
            MainThread::call([&] { windows::destroy(label); });
        return;
    }
    if (!creator)
        return;
    {
        std::scoped_lock lock(creating().lock);
        auto [it, added] = creating().running.try_emplace(label, true);
        if (!added) {
            it->second = true; // a creation runs already; it keeps the window
            return;
        }
    }
    app.jobs.start("create-window",
                   [&app, label = std::move(label), creator] { create_window_thread(app, label, creator); });
}

double monitor_scale(App&, std::uint64_t monitor) {
    auto m = x11_monitor(monitor);
    if (!m)
        return 1.0;
    auto g = gdk_monitor_at(*m);
    return g ? g->scale : 1.0;
}

void hide_from_capture(const std::string& label) {
    if (auto id = MainThread::call([&] { return windows::x11_id(label); }))
        x11::hide_from_capture(*id);
}

void leave_out_of_capture(const std::string& label) {
    if (auto id = MainThread::call([&] { return windows::x11_id(label); }))
        x11::leave_out_of_capture(*id);
}

void show_in_capture(const std::string& label) {
    if (auto id = MainThread::call([&] { return windows::x11_id(label); }))
        x11::show_in_capture(*id);
}

std::optional<Rect> target_rect(const AppState& state) {
    if (state.phase == Phase::Idle || !state.source || state.source->kind == engine::TargetKind::Screen)
        return std::nullopt;
    return engine::capture_target_rect(*state.source);
}

Result<void> create_bubble_window(App& app) {
    const std::uint32_t side = bubble_side(app.state.lock()->settings.size);
    auto options = helper_options("bubble", "bubble/bubble.html", "Vexlo camera");
    options.width = options.height = static_cast<int>(side);
    options.camera = true; // the page opens the camera itself
    // Left out of captures until its page shows the camera's picture ("bubbleLive"): a bubble
    // with no camera behind it is never recorded.
    options.recorded = false;
    if (auto made = MainThread::call([&] { return windows::create(options); }); !made)
        return made;
    place_bubble(app);
    MainThread::call([] { windows::show("bubble"); });
    return {};
}

Result<void> create_frame_window(App& app) {
    auto options = helper_options("frame", "frame/frame.html", "Vexlo frame");
    options.focus = false;
    if (auto made = MainThread::call([&] { return windows::create(options); }); !made)
        return made;
    hide_from_capture("frame");
    MainThread::call([] { windows::set_click_through("frame", true); });
    place_frame(app);
    MainThread::call([] { windows::show("frame"); });
    raise_above({"bubble", "bar"});
    return {};
}

Result<void> create_draw_window(App& app) {
    std::optional<Rect> rect;
    std::optional<std::uint64_t> monitor;
    {
        auto st = app.state.lock();
        rect = target_rect(*st);
        if (!rect && st->source)
            monitor = st->source->monitor;
    }
    if (!rect && monitor)
        if (auto m = x11_monitor(*monitor))
            rect = m->bounds;
    if (!rect)
        return {}; // nothing to draw on yet: the next publish that wants the layer tries again
    auto options = helper_options("draw", "draw/draw.html", "Vexlo drawing");
    options.recorded = true; // the strokes are part of the video
    // Over the recorded windows but under the bar, the bubble and the inlay, in the window
    // manager's layers: made later and given the focus, an always-on-top layer would be stacked
    // over them and take the clicks meant for Stop or the pen.
    options.always_on_top = false;
    if (auto made = MainThread::call([&] { return windows::create(options); }); !made)
        return made;
    MainThread::call([&] { windows::set_position("draw", rect->left, rect->top); });
    // One row taller than what it covers, the extra row off the screen's edge: a focused window
    // without a frame that fills a whole screen exactly is taken for a full-screen one by window
    // managers, which stack it over every other window, the bar's always-on-top one included.
    set_physical_size("draw", rect->width(), rect->height() + 1);
    MainThread::call([] {
        windows::show("draw");
        windows::focus("draw");
    });
    raise_above({"bubble", "inlay", "bar"});
    return {};
}

std::optional<CornerRegion> corner_region(App& app) {
    CornerRegion out;
    std::optional<std::uint64_t> monitor;
    std::optional<Rect> rect;
    {
        auto st = app.state.lock();
        out.settings = st->settings;
        out.inlay_window = st->inlay_window;
        monitor = st->bubble_monitor;
        rect = target_rect(*st);
    }
    auto m = x11_monitor(monitor);
    if (!rect && m)
        rect = work_area(*m);
    if (!rect)
        return std::nullopt;
    out.region = *rect;
    out.scale = m ? monitor_scale(app, m->handle) : 1.0;
    return out;
}

void place_bubble(App& app) {
    if (!MainThread::is_current())
        return MainThread::call([&] { place_bubble(app); });
    if (!window_exists("bubble"))
        return;
    auto place = corner_region(app);
    if (!place)
        return;
    const Rect& region = place->region;
    const std::string& corner = place->settings.corner;
    double s = place->scale;
    std::uint32_t side = bubble_side(place->settings.size);
    std::int32_t margin = scaled(8, s), p = scaled(side, s);
    bool left = !corner.empty() && corner.back() == 'l';
    bool top = !corner.empty() && corner.front() == 't';
    int x =
        static_cast<int>(left ? std::int64_t{region.left} + margin : std::int64_t{region.right} - p - margin);
    int y =
        static_cast<int>(top ? std::int64_t{region.top} + margin : std::int64_t{region.bottom} - p - margin);
    MainThread::call([&] {
        windows::set_position("bubble", x, y);
        windows::set_size("bubble", static_cast<int>(side), static_cast<int>(side));
    });
}

void place_frame(App& app) {
    if (!MainThread::is_current())
        return MainThread::call([&] { place_frame(app); });
    if (!window_exists("frame"))
        return;
    std::optional<std::uint64_t> monitor;
    std::optional<Rect> rect;
    {
        auto st = app.state.lock();
        monitor = st->bubble_monitor;
        rect = target_rect(*st);
    }
    auto m = x11_monitor(monitor);
    std::int64_t left, top, right, bottom;
    if (rect) {
        std::int32_t g = scaled(4, m ? monitor_scale(app, m->handle) : 1.0);
        left = std::int64_t{rect->left} - g, top = std::int64_t{rect->top} - g;
        right = std::int64_t{rect->right} + g, bottom = std::int64_t{rect->bottom} + g;
    } else if (m) {
        left = m->bounds.left, top = m->bounds.top, right = m->bounds.right, bottom = m->bounds.bottom;
    } else {
        return;
    }
    MainThread::call([&] { windows::set_position("frame", static_cast<int>(left), static_cast<int>(top)); });
    set_physical_size("frame", right - left, bottom - top);
}

} // namespace vexlo::app
