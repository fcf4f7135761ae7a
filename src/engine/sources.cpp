/*
 * Turns the screens and windows of the X11 desktop into things that can be recorded, and text ids
 * back into capture targets. `list_sources` writes ids such as "window:123"; `parse_source_id`
 * splits such an id without asking the desktop, and `resolve_source` then looks the screen or
 * window up and picks its monitor. `capture_target_rect` asks for the bounds anew on each call,
 * except for an area, whose rectangle is fixed. Nothing is kept between calls, so a target can
 * outlive its window or monitor, and callers must handle an empty result.
 */
#include "engine/sources.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/x11/monitors.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::engine {

namespace x11 = platform::x11;

namespace {

constexpr std::string_view screen_prefix = "screen:";
constexpr std::string_view window_prefix = "window:";
constexpr std::string_view area_prefix = "area:";

// The smallest a window may be to be offered for recording, in frame pixels.
constexpr std::int64_t min_window_width = 120;
constexpr std::int64_t min_window_height = 60;

// Parsed at 64 bits first, so 3000000000 is refused here instead of wrapping to a negative edge.
std::optional<std::int32_t> parse_int32(std::string_view text) {
    auto value = parse_int64(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// Spaces and the control characters from tab to carriage return count as blank, and so does an
// empty text.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

struct NumberedMonitor {
    x11::Monitor monitor;
    int number = 0;
};

// Numbers start at 1 and follow the order of `list_monitors`. Both the list and the resolved label
// take them from here, so they agree while that order holds.
std::vector<NumberedMonitor> numbered_monitors() {
    std::vector<NumberedMonitor> out;
    int n = 0;
    for (auto& m : x11::list_monitors())
        out.push_back({std::move(m), ++n});
    return out;
}

std::optional<Rect> window_rect(std::uint64_t window) {
    if (window == 0 || window > UINT32_MAX)
        return std::nullopt;
    return x11::frame_bounds(window);
}

} // namespace

// For a window region `area` doesn't hold a rectangle: `left` carries the low 32 bits of the
// window id and `top` the high 32. Left 2 and top 1 give 0x100000002. The inner casts to unsigned
// matter: a negative `left` widened directly would fill the upper half with ones and spoil `top`.
std::uint64_t region_window(const CaptureTarget& target) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(target.area.left)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(target.area.top)) << 32;
}

void set_region_window(CaptureTarget& target, std::uint64_t window) {
    target.area.left = static_cast<std::int32_t>(static_cast<std::uint32_t>(window));
    target.area.top = static_cast<std::int32_t>(static_cast<std::uint32_t>(window >> 32));
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    // `from_chars` takes a minus but no plus, so one plus is stripped here: "+5" is 5. Without the
    // second check "+-5" would pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12a" stops early and is refused, as are an empty text and
    // a value beyond 64 bits.
    if (err != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<ParsedSource> parse_source_id(std::string_view id) {
    if (id.size() > 4 && id.starts_with(area_prefix)) {
        std::string_view rest = id.substr(area_prefix.size());
        auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        auto monitor = parse_int64(rest.substr(0, colon));
        if (!monitor)
            return std::nullopt;
        std::vector<std::int32_t> edges;
        std::string_view list = rest.substr(colon + 1);
        for (;;) {
            // Without a further comma `find` gives npos and `substr` takes all that is left, so
            // the last edge is read before the loop ends. "area:1:0,0,640,480" yields monitor 1
            // and the edges 0, 0, 640 and 480.
            auto comma = list.find(',');
            if (auto v = parse_int32(list.substr(0, comma)))
                edges.push_back(*v);
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
        if (edges.size() != 4)
            return std::nullopt;
        return ParsedSource{TargetKind::Area, {}, *monitor, {edges[0], edges[1], edges[2], edges[3]}};
    }
    // A monitor whose name can't be read has an empty one; "screen:" alone names nothing.
    if (id.size() > screen_prefix.size() && id.starts_with(screen_prefix))
        return ParsedSource{TargetKind::Screen, std::string(id.substr(screen_prefix.size())), 0, {}};
    if (id.size() > 7 && id.starts_with(window_prefix)) {
        auto window = parse_int64(id.substr(window_prefix.size()));
        if (!window)
            return std::nullopt;
        return ParsedSource{TargetKind::Window, {}, *window, {}};
    }
    return std::nullopt;
}

std::optional<CaptureTarget> resolve_source(std::string_view id) {
    auto parsed = parse_source_id(id);
    if (!parsed)
        return std::nullopt;
    CaptureTarget target;
    target.kind = parsed->kind;
    if (parsed->kind == TargetKind::Area) {
        // The monitor number is taken from the id as it stands; the desktop isn't asked about it.
        target.handle = target.monitor = static_cast<std::uint64_t>(parsed->number);
        target.area = parsed->area;
        target.label = fmt::format("Area {} × {}", target.area.width(), target.area.height());
        return target;
    }
    if (parsed->kind == TargetKind::Screen) {
        for (const auto& [monitor, number] : numbered_monitors()) {
            if (monitor.name == parsed->device) {
                target.handle = target.monitor = monitor.handle;
                target.label = fmt::format("Screen {}", number);
                return target;
            }
        }
        return std::nullopt;
    }
    // X window ids are 32-bit; anything else names no window.
    if (parsed->number <= 0 || parsed->number > UINT32_MAX ||
        !x11::window_exists(static_cast<std::uint64_t>(parsed->number)))
        return std::nullopt;
    const auto window = static_cast<std::uint64_t>(parsed->number);
    target.handle = window;
    target.is_window = true;
    target.label = x11::title_text(x11::window_title(window).value_or(""));
    // The monitor nearest to the window: the one it overlaps most, else the closest one.
    auto frame = x11::frame_bounds(window);
    // The highest score wins. An overlap scores its area and a gap scores minus its distance, so a
    // monitor showing even one pixel of the window beats those showing none. A window starting at
    // x 2000 beside a monitor ending at 1920, level with it, scores -80. When the window's bounds
    // can't be read every score is 0, and the strict comparison keeps the first monitor.
    std::optional<std::int64_t> best;
    for (const auto& m : x11::list_monitors()) {
        std::int64_t score = 0;
        if (frame) {
            auto common = intersect(m.bounds, *frame);
            score = common.width() * common.height();
            if (score == 0) {
                std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{m.bounds.left} - frame->right,
                                                          std::int64_t{frame->left} - m.bounds.right});
                std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{m.bounds.top} - frame->bottom,
                                                          std::int64_t{frame->top} - m.bounds.bottom});
                score = -(dx + dy);
            }
        }
        if (!best || score > *best) {
            best = score;
            target.monitor = m.handle;
        }
    }
    return target;
}

// An empty result means that the window or monitor can't be found now. A window region follows its
// window, whose id is unpacked from `area`, so that field must not be read as a rectangle here.
std::optional<Rect> capture_target_rect(const CaptureTarget& target) {
    switch (target.kind) {
    case TargetKind::Area:
        return target.area;
    case TargetKind::Window:
        return window_rect(target.handle);
    case TargetKind::WindowRegion:
        return window_rect(region_window(target));
    case TargetKind::Screen:
        for (const auto& m : x11::list_monitors()) {
            if (m.handle == target.handle)
                return m.bounds;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> primary_screen_id() {
    for (const auto& m : x11::list_monitors()) {
        // A nameless monitor is passed over, since the bare prefix wouldn't parse back into a
        // source.
        if (m.primary && !m.name.empty())
            return std::string(screen_prefix) + m.name;
    }
    return std::nullopt;
}

std::optional<std::string> screen_id_of_monitor(std::uint64_t monitor) {
    for (const auto& m : x11::list_monitors()) {
        if (m.handle == monitor)
            return m.name.empty() ? std::nullopt : std::optional(std::string(screen_prefix) + m.name);
    }
    return std::nullopt;
}

bool listed_window(const WindowFacts& f, std::uint32_t own_pid) {
    if (!f.viewable || f.tool || f.minimized || f.other_desktop)
        return false;
    // Our own windows are kept out of the list. An unknown or zero process id proves nothing, so
    // such a window stays.
    if (f.pid && *f.pid != 0 && *f.pid == own_pid)
        return false;
    // A window of exactly 120 × 60 is still offered; one whose bounds can't be read isn't.
    if (!f.frame || f.frame->width() < min_window_width || f.frame->height() < min_window_height)
        return false;
    return f.title && !f.title->empty() && x11::is_title_text(*f.title) && !blank(*f.title);
}

// Swaps the first and third byte of each pixel and undoes premultiplied alpha. The alpha bytes are
// scanned beforehand because the choice concerns the whole picture: if all are 0 the icon would be
// invisible, so it is made opaque and its colours are kept.
std::vector<std::uint8_t> icon_rgba(std::vector<std::uint8_t> px) {
    bool all_clear = true;
    for (std::size_t i = 3; i < px.size(); i += 4)
        all_clear = all_clear && px[i] == 0;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        std::swap(px[i], px[i + 2]);
        std::uint32_t a = px[i + 3];
        if (all_clear) {
            px[i + 3] = 255;
        } else if (a != 0 && a != 255) {
            // A channel of 64 under alpha 128 becomes 64 * 255 / 128 = 127. One larger than its
            // alpha would pass 255 and wrap in a byte, hence the cap.
            for (int c = 0; c < 3; ++c)
                px[i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(px[i + c] * 255u / a, 255u));
        }
    }
    return px;
}

std::vector<SourceItem> list_sources() {
    std::vector<SourceItem> out;
    for (const auto& [m, number] : numbered_monitors()) {
        SourceItem item;
        item.id = std::string(screen_prefix) + m.name;
        item.kind = "screen";
        item.title = fmt::format("Screen {}", number);
        item.detail =
            fmt::format("{} × {}{}", m.bounds.width(), m.bounds.height(), m.primary ? " · Main" : "");
        out.push_back(std::move(item));
    }
    const auto own_pid = static_cast<std::uint32_t>(getpid());
    for (std::uint64_t w : x11::client_windows()) {
        auto flags = x11::window_flags(w);
        if (!flags.viewable || flags.tool || flags.minimized || flags.other_desktop)
            continue; // the cheap checks first; the rest costs more round trips
        WindowFacts facts{flags.viewable, flags.tool, flags.minimized, flags.other_desktop, {}, {}, {}};
        facts.pid = x11::window_pid(w);
        facts.frame = x11::frame_bounds(w);
        facts.title = x11::window_title(w);
        if (!listed_window(facts, own_pid))
            continue;
        SourceItem item;
        item.id = fmt::format("{}{}", window_prefix, w);
        item.kind = "window";
        // `listed_window` has already refused a missing title, so this is set.
        item.title = *facts.title;
        item.detail = facts.pid ? x11::program_name(*facts.pid) : std::string();
        if (auto drawn = x11::window_icon(w))
            item.icon = icon_rgba(std::move(*drawn));
        out.push_back(std::move(item));
    }
    return out;
}

// Positions are relative to the screen's corner: with the screen at 1920, a window at 2000 gets x
// 80, and one reaching in from 1900 gets -20. Windows that don't touch the screen are left out,
// and the order is kept. The subtraction is done at 64 bits so that far-apart coordinates can't
// overflow.
nlohmann::ordered_json picker_windows(const std::vector<WindowInfo>& windows, const Rect& screen) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& w : windows) {
        if (intersect(w.frame, screen).empty())
            continue;
        out.push_back({{"hwnd", std::to_string(w.hwnd)},
                       {"title", w.title},
                       {"maximized", w.maximized},
                       {"x", std::int64_t{w.frame.left} - screen.left},
                       {"y", std::int64_t{w.frame.top} - screen.top},
                       {"w", w.frame.width()},
                       {"h", w.frame.height()}});
    }
    return out;
}

} // namespace vexlo::engine
