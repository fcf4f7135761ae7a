#include "snip/snapshot.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "base/thread.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/snapshot.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::snip {

namespace x11 = platform::x11;

namespace {

// The smallest frame a window may have to be picked, in pixels each way.
constexpr std::int64_t min_window_side = 8;

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

} // namespace

std::optional<SnapWindow> pickable_window(std::uint64_t window, const WindowFacts& facts,
                                          std::uint32_t own_pid) {
    if (facts.pid && *facts.pid == own_pid)
        return std::nullopt;
    if (!facts.viewable || facts.minimized || facts.other_desktop || facts.desktop)
        return std::nullopt;
    const std::string title = x11::title_text(facts.title.value_or(""));
    if (blank(title) && !facts.dock)
        return std::nullopt;
    if (!facts.frame || facts.frame->width() < min_window_side || facts.frame->height() < min_window_side)
        return std::nullopt;
    return SnapWindow{title.empty() ? "Taskbar" : title, window, *facts.frame, facts.maximized};
}

namespace {

// The windows the user may pick, top first.
std::vector<SnapWindow> pickable_windows() {
    std::vector<SnapWindow> out;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    for (std::uint64_t window : x11::client_windows()) {
        const auto flags = x11::window_flags(window);
        if (!flags.viewable || flags.minimized || flags.other_desktop || flags.desktop)
            continue; // the cheap checks first; the rest costs more round trips
        WindowFacts facts{flags.viewable,
                          flags.minimized,
                          flags.other_desktop,
                          flags.desktop,
                          flags.dock,
                          flags.maximized,
                          x11::window_pid(window),
                          {},
                          x11::window_title(window)};
        facts.frame = x11::frame_bounds(window);
        if (auto picked = pickable_window(window, facts, own_pid))
            out.push_back(std::move(*picked));
    }
    return out;
}

} // namespace

Result<Snapshot> take_snapshot() {
    // One grab at a time: the overlays' and a repeat snip's could otherwise meet.
    static std::mutex grab_lock;
    std::scoped_lock hold(grab_lock);

    // The pointer and the window list take round trips of their own: they are asked on another
    // thread's connection while this one reads the screens, which the user waits for anyway.
    std::optional<x11::PointerPicture> pointer;
    std::vector<SnapWindow> windows;
    auto others = start_thread("snip-windows", [&] {
        pointer = x11::pointer_picture();
        windows = pickable_windows();
    });
    auto screens = x11::grab_screens();
    others.join();
    if (!screens)
        return fail(screens.error());

    Snapshot snapshot;
    if (pointer) {
        snapshot.cursor =
            std::make_shared<const Picture>(Picture{std::move(pointer->rgba), pointer->w, pointer->h});
        snapshot.cursor_x = pointer->x;
        snapshot.cursor_y = pointer->y;
        snapshot.hot_x = pointer->hot_x;
        snapshot.hot_y = pointer->hot_y;
    }
    for (auto& screen : *screens) {
        snapshot.screens.push_back(
            {std::make_shared<const Picture>(Picture{std::move(screen.rgba), screen.w, screen.h}),
             screen.monitor.handle, std::move(screen.monitor.name), screen.monitor.bounds,
             screen.monitor.primary});
    }
    snapshot.windows = std::move(windows);
    return snapshot;
}

Result<Picture> grab_window(std::uint64_t window) {
    // The snip lays the pointer on itself when asked to.
    auto capture = x11::Capture::open_window(window, x11::CapturePointer::Left);
    if (!capture)
        return fail(capture.error());
    auto size = (*capture)->size();
    if (!size || size->width == 0 || size->height == 0)
        return fail("That window can't be captured.");
    auto frame = (*capture)->read(vexlo::Rect::at(0, 0, static_cast<std::int32_t>(size->width),
                                                  static_cast<std::int32_t>(size->height)));
    if (!frame)
        return fail("That window can't be captured.");
    const PixelView& px = frame->pixels;
    Picture picture = blank_picture(px.width, px.height);
    for (std::uint32_t y = 0; y < px.height; ++y) {
        const std::uint8_t* from = px.row(y);
        std::uint8_t* to = picture.rgba.data() + std::size_t{y} * px.width * 4;
        for (std::uint32_t x = 0; x < px.width; ++x, from += 4, to += 4)
            to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = 255;
    }
    return picture;
}

} // namespace vexlo::snip
