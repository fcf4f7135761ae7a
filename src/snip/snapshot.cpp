#include "snip/snapshot.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unistd.h>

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
    const std::string title = x11::utf8_lossy(facts.title.value_or(""));
    if (blank(title) && !facts.dock)
        return std::nullopt;
    if (!facts.frame || facts.frame->width() < min_window_side || facts.frame->height() < min_window_side)
        return std::nullopt;
    return SnapWindow{title.empty() ? "Taskbar" : title, window, *facts.frame, facts.maximized};
}

Result<Snapshot> take_snapshot() {
    // One grab at a time: the overlays' and a repeat snip's could otherwise meet.
    static std::mutex grab_lock;
    std::scoped_lock hold(grab_lock);

    Snapshot snapshot;
    if (auto pointer = x11::pointer_picture()) {
        snapshot.cursor =
            std::make_shared<const Picture>(Picture{std::move(pointer->rgba), pointer->w, pointer->h});
        snapshot.cursor_x = pointer->x;
        snapshot.cursor_y = pointer->y;
    }

    auto screens = x11::grab_screens();
    if (!screens)
        return fail(screens.error());
    for (auto& screen : *screens) {
        snapshot.screens.push_back(
            {std::make_shared<const Picture>(Picture{std::move(screen.rgba), screen.w, screen.h}),
             screen.monitor.handle, std::move(screen.monitor.name), screen.monitor.bounds,
             screen.monitor.primary});
    }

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
            snapshot.windows.push_back(std::move(*picked));
    }
    return snapshot;
}

} // namespace vexlo::snip
