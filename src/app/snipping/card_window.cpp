#include "app/snipping/card_window.hpp"

#include <atomic>

#include "app/core/windows.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using desktop::MainThread;
namespace windows = desktop::windows;

namespace {

constexpr const char* kCardLabel = "card";

// The monitor of the newest snip that asked for the card. ensure_window makes one window per
// label at a time, so the creator reads it here rather than taking it as an argument.
std::atomic<std::uint64_t> g_card_monitor{0};

Result<void> create_card_window(App& app) {
    auto monitor = x11_monitor(g_card_monitor.load());
    if (!monitor)
        monitor = x11_monitor(std::nullopt);
    const double scale = monitor ? monitor_scale(app, monitor->handle) : 1.0;
    // GDK knows the work area only of monitors with an output of their own; any other keeps its
    // whole rectangle. With no monitor at all the edges count as 0.
    Rect area{};
    if (monitor) {
        const auto listed = work_area(*monitor);
        area = listed ? intersect(*listed, monitor->bounds) : monitor->bounds;
    }
    const CardPlace place = card_place(area.right, area.bottom, scale);

    auto options = helper_options(kCardLabel, "card/card.html", "Vexlo snip");
    options.show_when_drawn = true; // never a blank card: it shows with its snip drawn
    if (auto made = MainThread::call([&] { return windows::create(options); }); !made)
        return made;
    hide_from_capture(kCardLabel);
    set_physical_size(kCardLabel, place.width, place.height);
    MainThread::call([&] {
        windows::set_position(kCardLabel, static_cast<int>(place.x), static_cast<int>(place.y));
        windows::show(kCardLabel);
    });
    return {};
}

} // namespace

CardPlace card_place(std::int64_t area_right, std::int64_t area_bottom, double scale) {
    const std::int32_t w = scaled(368, scale), h = scaled(300, scale);
    return {area_right - w, area_bottom - h, w, h};
}

void open_card(App& app, std::uint64_t monitor) {
    g_card_monitor = monitor;
    ensure_window(app, kCardLabel, true, create_card_window);
}

void close_card_window(App& app) {
    ensure_window(app, kCardLabel, false, nullptr);
}

} // namespace vexlo::app
