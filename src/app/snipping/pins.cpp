#include "app/snipping/pins.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "app/core/folders.hpp"
#include "app/core/snips.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/snipping/editor_window.hpp"
#include "app/snipping/picture_clipboard.hpp"
#include "base/log.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/desktop/window.hpp"
#include "platform/x11/monitors.hpp"
#include "platform/x11/pointer.hpp"
#include "snip/unix_time.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using desktop::MainThread;
namespace windows = desktop::windows;

namespace {

constexpr const char* kGone = "That pin has gone.";

// A length as whole physical pixels: truncated and kept in 32 unsigned bits, NaN giving 0.
std::uint32_t whole_pixels(double length) {
    if (std::isnan(length))
        return 0;
    return static_cast<std::uint32_t>(
        std::clamp(std::trunc(length), 0.0, double{std::numeric_limits<std::uint32_t>::max()}));
}

// Numbers the pins of this run from 1; a label is never used twice.
std::atomic<std::uint64_t> next_pin{1};

// The work area of the RandR monitor nearest the pointer (the primary one when the pointer
// can't be read), or an empty one at 0, 0 when there is no monitor. GDK knows the work area
// only of monitors with an output of their own; any other keeps its whole rectangle.
Rect area_under_pointer() {
    auto pointer = platform::x11::query_pointer();
    auto listed = MainThread::call([] { return desktop::monitors(); });
    std::vector<desktop::Monitor> all;
    for (const auto& m : platform::x11::list_monitors()) {
        desktop::Monitor d{.name = m.name, .bounds = m.bounds, .workarea = m.bounds, .primary = m.primary};
        for (const auto& g : listed)
            if (g.bounds.left == m.bounds.left && g.bounds.top == m.bounds.top)
                d.workarea = intersect(g.workarea, m.bounds);
        all.push_back(std::move(d));
    }
    const desktop::Monitor* m = pointer ? nearest_monitor(all, pointer->x, pointer->y) : primary_monitor(all);
    return m ? m->workarea : Rect{};
}

void pin_window_thread(App& app, const snip::SharedPicture& picture, std::uint64_t n, double scale,
                       const std::string& label) {
    const Rect area = area_under_pointer();
    auto options = helper_options(label, "pin/pin.html", "Vexlo pin");
    // Unlike our other windows a pin is part of the desktop the user works on: it is opaque and
    // shows in recordings and snips.
    options.transparent = false;
    options.background = 0x0C0C0E; // the page's own, so the window is dark from its first frame
    options.recorded = true;
    auto made = MainThread::call([&]() -> Result<void> {
        auto created = windows::create(options);
        if (!created)
            return created;
        // Attached before anything else can close the window, so no pin outlives its window.
        windows::on_event(label, [&app](const std::string& which, const desktop::WindowEvent& event) {
            if (event.kind == desktop::WindowEventKind::Destroyed)
                app.state.lock()->pins.erase(which);
        });
        return {};
    });
    if (!made) {
        log_text("pin window: " + made.error());
        return;
    }
    const PinSize size = pin_first_size(area.width(), area.height(), picture->w, picture->h);
    const std::int64_t offset = pin_offset(scale, n);
    const std::int64_t x = area.left + offset + (area.width() - std::int64_t{size.width}) / 2;
    const std::int64_t y = area.top + offset + (area.height() - std::int64_t{size.height}) / 2;
    MainThread::call([&] { windows::set_position(label, static_cast<int>(x), static_cast<int>(y)); });
    set_physical_size(label, size.width, size.height);
    MainThread::call([&] { windows::show(label); });
}

// "edit": the pin becomes a new open snip in the editor's session; the pin stays.
void edit_pin(App& app, const std::string& label, const snip::SharedPicture& picture) {
    OpenSnip snip;
    snip.source = snip.flat = picture;
    snip.crop = {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(picture->w, INT32_MAX)),
                 static_cast<std::int32_t>(std::min<std::uint32_t>(picture->h, INT32_MAX))};
    snip.scale = MainThread::call([&] { return windows::scale_factor(label); });
    snip.at = snip::unix_ms_now();
    if (auto primary = x11_monitor(std::nullopt))
        snip.monitor = primary->handle;
    snip.in_session = true;
    const std::string stem = date_stamp("Pin");
    {
        auto st = app.state.lock();
        snip.id = unique_snip_id_locked(*st, stem);
        st->editor_current = snip.id;
        st->open_snips.push_back(std::move(snip));
    }
    MainThread::post([&app] { open_editor(app); });
}

Result<void> resize_pin(const std::string& label, std::optional<double> by, const snip::Picture& picture) {
    auto rect = MainThread::call([&] { return windows::outer_rect(label); });
    if (!rect)
        return fail("The pin's size can't be read.");
    const PinSize size = pin_resized(rect->width(), by, picture.w, picture.h);
    set_physical_size(label, size.width, size.height);
    return {};
}

} // namespace

PinSize pin_first_size(std::int64_t area_w, std::int64_t area_h, std::uint32_t picture_w,
                       std::uint32_t picture_h) {
    // A side of no pixels puts no limit on the factor.
    auto limit = [](std::int64_t area, std::uint32_t side) {
        return side == 0 ? 1.0 : 0.6 * static_cast<double>(area) / side;
    };
    const double f = std::min({limit(area_w, picture_w), limit(area_h, picture_h), 1.0});
    return {whole_pixels(std::max(f * picture_w, 40.0)), whole_pixels(std::max(f * picture_h, 40.0))};
}

std::int32_t pin_offset(double scale, std::uint64_t n) {
    return scaled(28.0 * static_cast<double>(n % 6), scale);
}

PinSize pin_resized(std::int64_t window_w, std::optional<double> by, std::uint32_t picture_w,
                    std::uint32_t picture_h) {
    const double k = std::clamp(1.0 + by.value_or(0.0), 0.5, 2.0);
    // For a picture narrower than 15 pixels four times its width is below the floor of 60; the
    // two then swap roles, so such a pin still grows and shrinks a step at a time between them.
    const double four_times = 4.0 * picture_w;
    const double least = std::min(60.0, four_times), most = std::max(60.0, four_times);
    const double width = std::clamp(static_cast<double>(window_w) * k, least, most);
    const double height = picture_w == 0 ? 30.0 : std::max(picture_h * width / picture_w, 30.0);
    return {whole_pixels(width), whole_pixels(height)};
}

void pin_snip(App& app, snip::SharedPicture picture, double scale) {
    if (!picture)
        return;
    const std::uint64_t n = next_pin.fetch_add(1);
    std::string label = "pin-" + std::to_string(n);
    app.state.lock()->pins.insert_or_assign(label, picture);
    app.jobs.start("pin-window", [&app, picture = std::move(picture), n, scale, label = std::move(label)] {
        pin_window_thread(app, picture, n, scale, label);
    });
}

snip::SharedPicture pin_picture(App& app, const std::string& label) {
    auto st = app.state.lock();
    auto it = st->pins.find(label);
    return it == st->pins.end() ? nullptr : it->second;
}

void pin_info_cmd(App& app, desktop::CommandCall& call) {
    auto picture = pin_picture(app, call.window);
    if (!picture)
        call.reply.null();
    else
        call.reply.json({{"w", picture->w}, {"h", picture->h}});
}

void pin_image_cmd(App& app, desktop::CommandCall& call) {
    auto picture = pin_picture(app, call.window);
    call.reply.bytes(picture ? picture->rgba : std::vector<std::uint8_t>{});
}

void pin_action_cmd(App& app, desktop::CommandCall& call, const std::string& action,
                    std::optional<double> by) {
    const std::string& label = call.window;
    auto picture = pin_picture(app, label);
    if (!picture) {
        call.reply.error(kGone);
        return;
    }
    if (action == "close") {
        MainThread::call([&] { windows::destroy(label); });
    } else if (action == "copy") {
        if (!copy_image_to_clipboard(*picture)) {
            call.reply.error("Couldn't copy it. Another app may be using the clipboard.");
            return;
        }
    } else if (action == "edit") {
        edit_pin(app, label, picture);
    } else if (action == "resize") {
        if (auto done = resize_pin(label, by, *picture); !done) {
            call.reply.error(done.error());
            return;
        }
    }
    call.reply.null();
}

} // namespace vexlo::app
