#include "app/desktop/bar.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/desktop/shortcut_capture.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "engine/mics.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/media/libraries.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using desktop::MainThread;
namespace windows = desktop::windows;

namespace {

constexpr const char* kBar = "bar";

// A creation thread of the bar window runs; set and cleared with single atomic operations so
// that two calls finding no window start one creation.
std::atomic<bool> g_bar_starting{false};

desktop::WindowOptions bar_options() {
    auto options = helper_options(kBar, "bar/bar.html", "Vexlo");
    options.width = kBarWidth;
    options.height = kBarHeight;
    // Mapped once its pill is drawn: a see-through window mapped before that shows nothing, or,
    // without a compositor, an empty box.
    options.show_when_drawn = true;
    return options;
}

// `prepared`: made hidden ahead of its first show, its page loaded, so that show, or the first
// countdown, finds it drawn; it stays hidden unless the bar was shown meanwhile.
void create_bar_window(App& app, bool prepared) {
    const std::optional<BarPosition> saved = app.state.lock()->settings.bar;
    // Rectangles of an earlier bar page must not make the new window take the mouse.
    {
        std::scoped_lock lock(app.hit_lock);
        app.hit_rects.clear();
    }
    auto built = MainThread::call([] { return windows::create(bar_options()); });
    if (!built) {
        log_line("control bar", "{}", built.error());
        g_bar_starting.store(false);
        return;
    }
    hide_from_capture(kBar);
    MainThread::call([] { windows::set_click_through(kBar, true); });

    auto [x, y, scale] = MainThread::call([&] {
        auto place = bar_position(saved, desktop::monitors());
        windows::set_position(kBar, place.x, place.y);
        return std::tuple{place.x, place.y, windows::scale_factor(kBar)};
    });
    {
        std::scoped_lock lock(app.bar_lock);
        app.bar_place = {x, y, scale};
    }

    // The bar may have been hidden while it was being built: then it stays closed (unless it was
    // made ahead of its first show), or hidden.
    bool visible, hidden;
    {
        auto st = app.state.lock();
        visible = st->bar_visible;
        hidden = st->bar_hidden_in_session;
    }
    MainThread::call([&] {
        if (!visible && !prepared) {
            windows::destroy(kBar);
            return;
        }
        windows::on_event(
            kBar, [&app](const std::string&, const desktop::WindowEvent& e) { bar_window_event(app, e); });
        if (visible && !hidden)
            windows::show(kBar);
    });
    g_bar_starting.store(false);
}

} // namespace

BarPosition bar_position(const std::optional<BarPosition>& saved,
                         std::span<const desktop::Monitor> monitors) {
    if (saved) {
        double s = 1.0;
        if (const auto* near = nearest_monitor(monitors, saved->x, saved->y))
            s = near->scale;
        // The probe lies half the bar's width right of the corner and 500 below it: a bar
        // whose corner hangs off the screen but whose body is on it stays where it was.
        std::int64_t px = std::int64_t{saved->x} + scaled(kBarWidth * 0.5, s);
        std::int64_t py = std::int64_t{saved->y} + scaled(500, s);
        if (px >= INT32_MIN && px <= INT32_MAX && py >= INT32_MIN && py <= INT32_MAX)
            if (const auto* m = nearest_monitor(monitors, static_cast<int>(px), static_cast<int>(py))) {
                const auto& b = m->bounds;
                if (b.left <= px && px < b.right && b.top <= py && py < b.bottom)
                    return *saved;
            }
    }
    double s = 1.0;
    Rect work{};
    if (const auto* primary = primary_monitor(monitors))
        s = primary->scale, work = primary->workarea;
    std::int32_t w = scaled(kBarWidth, s), h = scaled(kBarHeight, s);
    std::int64_t left = work.left, right = work.right, bottom = work.bottom;
    return {static_cast<std::int32_t>(left + (right - (left + w)) / 2),
            static_cast<std::int32_t>(bottom - h)};
}

void show_bar(App& app) {
    {
        auto st = app.state.lock();
        st->bar_visible = true;
        st->bar_hidden_in_session = false;
        st->bar_until_tray = AppState::BarForTray::No;
        app.bar_shown.store(true);
    }
    MainThread::post([&app] {
        if (windows::exists(kBar)) {
            windows::show(kBar);
            windows::set_always_on_top(kBar, true);
        } else if (!g_bar_starting.exchange(true)) {
            // Made here, at once: on a thread of its own the making would wait behind whatever
            // the main loop does next (the tray at the start), and the bar's web process
            // starts only once it is made.
            create_bar_window(app, false);
        }
    });
    publish(app);
}

void prepare_bar(App& app) {
    MainThread::post([&app] {
        if (!windows::exists(kBar) && !g_bar_starting.exchange(true))
            create_bar_window(app, true);
    });
}

void hide_bar(App& app) {
    bool in_session;
    {
        auto st = app.state.lock();
        in_session = st->phase != Phase::Idle;
        if (in_session) {
            st->bar_hidden_in_session = true;
        } else {
            st->bar_visible = false;
            st->saved.reset();
            st->error.reset();
        }
        app.bar_shown.store(false);
    }
    // A shortcut capture in a menu of the hidden bar would keep the keyboard.
    if (in_session) {
        // The bubble and the inlay stay: publish keeps them while bar_visible holds.
        MainThread::post([] {
            end_shortcut_capture();
            windows::hide(kBar);
        });
        return;
    }
    engine::stop_mic_meter();
    MainThread::post([] {
        end_shortcut_capture();
        windows::destroy(kBar);
    });
    publish(app);
}

void hide_bar_later(App& app) {
    app.jobs.start("hide-bar-later", [&app](std::stop_token stop) {
        if (!stopped_within(stop, kClipsHideBarDelay))
            hide_bar_for_clips(app);
    });
}

void hide_bar_for_clips(App& app) {
    bool close = false;
    {
        auto st = app.state.lock();
        const auto at = st->clips_hide_bar_at;
        if (at && std::chrono::steady_clock::now() >= *at && st->settings.clips && st->clips_session &&
            st->phase == Phase::Idle) {
            st->clips_hide_bar_at.reset();
            close = bar_may_go_for_clips(app, *st);
        }
    }
    if (close)
        hide_bar(app);
}

bool bar_may_go_for_clips(App& app, AppState& st) {
    if (app.tray_shown())
        return true;
    // Hidden now, nothing on the screen would lead back to the program.
    if (st.bar_until_tray == AppState::BarForTray::No)
        st.bar_until_tray = AppState::BarForTray::Clips;
    return false;
}

void bar_tray_changed(App& app) {
    bool close = false;
    {
        auto st = app.state.lock();
        if (st->bar_until_tray != AppState::BarForTray::No && app.tray_shown() && st->phase == Phase::Idle &&
            !st->saved && !st->error) {
            st->bar_until_tray = AppState::BarForTray::No;
            close = true;
        }
    }
    if (close)
        hide_bar(app);
}

void bar_moved(App& app) {
    BarPosition place;
    {
        std::scoped_lock lock(app.bar_lock);
        place = {app.bar_place.x, app.bar_place.y};
    }
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        st->settings.bar = place;
        settings = app.settings_file.copy(st->settings);
    }
    app.settings_file.write(settings);
}

void bar_window_event(App& app, const desktop::WindowEvent& event) {
    if (event.kind == desktop::WindowEventKind::Moved) {
        std::scoped_lock lock(app.bar_lock);
        app.bar_place.x = event.x;
        app.bar_place.y = event.y;
    } else if (event.kind == desktop::WindowEventKind::ScaleChanged) {
        {
            std::scoped_lock lock(app.bar_lock);
            app.bar_place.scale = event.scale;
        }
        update_bar_input(app);
    } else if (event.kind == desktop::WindowEventKind::Drawn) {
        // The recording libraries, loaded at their first use, are loaded once the bar is on the
        // screen: not beside its making, which they would slow, and not at the first take, which
        // would wait for them. The same goes for the other pages made ahead of their use.
        static std::once_flag loaded;
        std::call_once(loaded, [&app] {
            app.jobs.start("media-libraries", [] { platform::media::load_media_libraries(); });
            if (app.after_bar_drawn)
                app.jobs.start("after-bar-drawn", app.after_bar_drawn);
        });
    }
}

void update_bar_input(App& app) {
    double scale;
    {
        std::scoped_lock lock(app.bar_lock);
        scale = app.bar_place.scale;
    }
    std::vector<Rect> rects;
    {
        std::scoped_lock lock(app.hit_lock);
        for (const auto& r : app.hit_rects)
            if (r.width >= 0 && r.height >= 0) // a rectangle with no size still has its margin
                rects.push_back(Rect::at(
                    scaled(r.left - kHitMargin, scale), scaled(r.top - kHitMargin, scale),
                    scaled(r.width + 2 * kHitMargin, scale), scaled(r.height + 2 * kHitMargin, scale)));
    }
    windows::set_input_rects(kBar, rects);
}

} // namespace vexlo::app
