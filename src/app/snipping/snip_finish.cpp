#include "app/snipping/snip_finish.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/windows.hpp"
#include "app/recording/recording.hpp"
#include "app/snipping/card_window.hpp"
#include "app/snipping/editor_window.hpp"
#include "app/snipping/picture_clipboard.hpp"
#include "app/snipping/snip_start.hpp"
#include "base/log.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/events.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"
#include "snip/unix_time.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
namespace desktop = platform::desktop;
using nlohmann::json;
using snip::Picture;
using snip::PointF;

namespace {

// An [x, y] array whose first two elements are numbers; anything else is no point.
std::optional<PointF> json_point(const json& value) {
    if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
        return std::nullopt;
    return PointF{value[0].get<double>(), value[1].get<double>()};
}

std::int32_t clamp_i32(double v) {
    if (std::isnan(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

snip::Rect whole(const Picture& picture) {
    return {0, 0, clamp_i32(std::int64_t{picture.w}), clamp_i32(std::int64_t{picture.h})};
}

void offset_points(std::vector<PointF>& points, double dx, double dy) {
    for (auto& p : points)
        p.x += dx, p.y += dy;
}

// What a kind cuts: the source, where its top-left lies on the desktop, the crop and the mask.
struct Cut {
    snip::SharedPicture source;
    std::int64_t origin_x = 0, origin_y = 0;
    snip::Rect crop;
    std::optional<std::vector<PointF>> mask;
    std::optional<SnipArea> last_area;
};

Result<Cut> cut_window(const snip::Snapshot& snapshot, const snip::ScreenGrab& screen, const SnipPick& pick,
                       double scale, const WindowGrabber& grab_window) {
    const json* hwnd = pick.arg.is_object() && pick.arg.contains("hwnd") ? &pick.arg["hwnd"] : nullptr;
    std::optional<std::int64_t> id;
    if (hwnd && hwnd->is_string() && !hwnd->get_ref<const std::string&>().empty())
        id = engine::parse_int64(hwnd->get_ref<const std::string&>());
    if (!id)
        return fail("No window was picked.");
    auto found = std::ranges::find_if(snapshot.windows, [&](const snip::SnapWindow& w) {
        return w.window == static_cast<std::uint64_t>(*id);
    });
    if (found == snapshot.windows.end())
        return fail("That window has gone.");
    const snip::SnapWindow& window = *found;
    const double radius = 8 * scale;
    Cut cut;
    const auto alone_key = pick.arg.find("alone");
    if (alone_key != pick.arg.end() && *alone_key == true) {
        auto alone = grab_window(window.window);
        if (!alone)
            return fail(alone.error());
        cut.source = std::make_shared<const Picture>(std::move(*alone));
        cut.crop = whole(*cut.source);
        cut.origin_x = window.frame.left, cut.origin_y = window.frame.top;
        if (!window.maximized)
            cut.mask = rounded_outline(cut.source->w, cut.source->h, radius);
        return cut;
    }
    const Rect& s = screen.bounds;
    const Rect& f = window.frame;
    cut.source = screen.picture;
    cut.origin_x = s.left, cut.origin_y = s.top;
    const std::int64_t x = std::max<std::int64_t>(std::int64_t{f.left} - s.left, 0);
    const std::int64_t y = std::max<std::int64_t>(std::int64_t{f.top} - s.top, 0);
    const std::int64_t w = std::min<std::int64_t>(cut.source->w, std::int64_t{f.right} - s.left) - x;
    const std::int64_t h = std::min<std::int64_t>(cut.source->h, std::int64_t{f.bottom} - s.top) - y;
    cut.crop = {clamp_i32(x), clamp_i32(y), clamp_i32(w), clamp_i32(h)};
    const bool inside = f.left >= s.left && f.top >= s.top && f.right <= s.right && f.bottom <= s.bottom;
    if (!window.maximized && inside) {
        cut.mask = rounded_outline(static_cast<double>(w), static_cast<double>(h), radius);
        offset_points(*cut.mask, static_cast<double>(x), static_cast<double>(y));
    }
    return cut;
}

Result<Cut> cut_free(const snip::ScreenGrab& screen, const SnipPick& pick) {
    std::vector<PointF> points;
    if (pick.arg.is_object() && pick.arg.contains("points") && pick.arg["points"].is_array())
        for (const auto& p : pick.arg["points"])
            if (auto point = json_point(p))
                points.push_back(*point);
    if (points.size() < 3)
        return fail("Draw around what you want to snip.");
    const double inf = std::numeric_limits<double>::infinity();
    double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
    for (const auto& p : points) {
        if (!std::isnan(p.x))
            min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        if (!std::isnan(p.y))
            min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    const std::int64_t x0 = clamp_i32(std::floor(min_x)), y0 = clamp_i32(std::floor(min_y));
    const std::int64_t w = std::max<std::int64_t>(std::int64_t{clamp_i32(std::ceil(max_x))} - x0, 1);
    const std::int64_t h = std::max<std::int64_t>(std::int64_t{clamp_i32(std::ceil(max_y))} - y0, 1);
    Cut cut;
    cut.source = screen.picture;
    cut.origin_x = screen.bounds.left, cut.origin_y = screen.bounds.top;
    cut.crop = {clamp_i32(std::max<std::int64_t>(x0, 0)), clamp_i32(std::max<std::int64_t>(y0, 0)),
                clamp_i32(w), clamp_i32(h)};
    cut.mask = std::move(points);
    return cut;
}

// Every screen on one picture over their bounding box; what no monitor covers stays transparent.
Cut cut_all(const snip::Snapshot& snapshot) {
    std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
    std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
    for (const auto& s : snapshot.screens) {
        left = std::min<std::int64_t>(left, s.bounds.left), top = std::min<std::int64_t>(top, s.bounds.top);
        right = std::max<std::int64_t>(right, s.bounds.right),
        bottom = std::max<std::int64_t>(bottom, s.bounds.bottom);
    }
    Picture all = snip::blank_picture(static_cast<std::uint32_t>(std::max<std::int64_t>(right - left, 1)),
                                      static_cast<std::uint32_t>(std::max<std::int64_t>(bottom - top, 1)));
    for (const auto& s : snapshot.screens)
        if (s.picture)
            snip::blend_picture(all, *s.picture, clamp_i32(s.bounds.left - left),
                                clamp_i32(s.bounds.top - top));
    Cut cut;
    cut.source = std::make_shared<const Picture>(std::move(all));
    cut.crop = whole(*cut.source);
    cut.origin_x = left, cut.origin_y = top;
    return cut;
}

Cut cut_rect(const snip::ScreenGrab& screen, const SnipPick& pick) {
    Cut cut;
    cut.source = screen.picture;
    cut.origin_x = screen.bounds.left, cut.origin_y = screen.bounds.top;
    cut.crop = {pick.x, pick.y, pick.w, pick.h};
    if (!screen.name.empty()) {
        const std::int64_t left = std::int64_t{screen.bounds.left} + pick.x;
        const std::int64_t top = std::int64_t{screen.bounds.top} + pick.y;
        cut.last_area = SnipArea{"screen:" + screen.name, clamp_i32(left), clamp_i32(top),
                                 clamp_i32(left + pick.w), clamp_i32(top + pick.h)};
    }
    return cut;
}

// The names being given to snips that aren't registered yet, so that two snips finishing at
// once never take one id. Taken before the state lock, never inside it.
std::mutex g_naming_lock;
std::set<std::string, std::less<>> g_naming;

struct SnipName {
    std::string id;
    std::optional<fs::path> file;     // reserved (created empty) when saving
    std::optional<std::string> error; // why no file could be reserved
};

// "Snip <stamp>", then " (2)", " (3)"…: the first stem that no open snip and no snip being
// finished has and, when saving, no file in the folder has either. The caller frees the id
// with release_name once the snip is registered.
SnipName name_snip(App& app, const fs::path& folder, std::string_view ext, bool save) {
    std::scoped_lock naming(g_naming_lock);
    auto taken = [&](const std::string& stem) {
        return g_naming.contains(stem) || find_open_snip_locked(*app.state.lock(), stem) != nullptr;
    };
    SnipName name;
    if (save) {
        // A reserved name whose stem an open snip already has stays reserved until the next one
        // is found, so the folder hands out the next number; then it is given back.
        std::vector<fs::path> skipped;
        while (true) {
            auto file = reserve_file_name(folder, "Snip", ext);
            if (!file) {
                name.error = file.error();
                break;
            }
            if (!taken(file->stem().string())) {
                name.id = file->stem().string();
                name.file = std::move(*file);
                break;
            }
            skipped.push_back(std::move(*file));
        }
        for (const auto& file : skipped) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
    if (!name.file) {
        const std::string stamp = date_stamp("Snip");
        name.id = stamp;
        for (unsigned n = 2; taken(name.id); ++n)
            name.id = fmt::format("{} ({})", stamp, n);
    }
    g_naming.insert(name.id);
    return name;
}

void release_name(const std::string& id) {
    std::scoped_lock naming(g_naming_lock);
    g_naming.erase(id);
}

void show_editor_if(bool hidden) {
    if (!hidden)
        return;
    desktop::MainThread::call([] {
        if (desktop::windows::exists("edit"))
            desktop::windows::show("edit");
    });
}

void store_last_area(App& app, const std::optional<SnipArea>& area) {
    if (!area)
        return;
    SettingsCopy settings;
    {
        auto st = app.state.lock();
        st->settings.snipLastArea = *area;
        settings = app.settings_file.copy(st->settings);
    }
    app.settings_file.write(settings);
}

double screen_scale(App& app, const snip::ScreenGrab& screen) {
    return monitor_scale(app, screen.monitor);
}

void finish_snip_thread(App& app, const SnipOverlays& overlays, const SnipPick& pick) {
    const auto& screen = overlays.snapshot.screens[pick.index];
    auto cut = cut_snip(overlays.snapshot, pick, screen_scale(app, screen), snip::grab_window);
    if (!cut) {
        app.state.lock()->error = cut.error();
        show_editor_if(overlays.editor_hidden);
        publish(app);
        return;
    }
    store_last_area(app, cut->last_area);
    finish_snip(app, std::move(cut->snip));
}

void repeat_snip_thread(App& app, const SnipArea& area) {
    auto snapshot = app.take_snapshot();
    if (!snapshot)
        return;
    const auto& screens = snapshot->screens;
    auto found = std::ranges::find_if(
        screens, [&](const snip::ScreenGrab& s) { return "screen:" + s.name == area.screen; });
    if (found == screens.end()) {
        start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);
        return;
    }
    SnipPick pick;
    pick.index = static_cast<std::size_t>(found - screens.begin());
    pick.x = clamp_i32(std::int64_t{area.left} - found->bounds.left);
    pick.y = clamp_i32(std::int64_t{area.top} - found->bounds.top);
    pick.w = clamp_i32(std::int64_t{area.right} - area.left);
    pick.h = clamp_i32(std::int64_t{area.bottom} - area.top);
    app.state.lock()->settings.barMode = "snip";
    auto cut = cut_snip(*snapshot, pick, screen_scale(app, *found), snip::grab_window);
    if (!cut) {
        log_line("snip", "{}", cut.error());
        return;
    }
    store_last_area(app, cut->last_area);
    finish_snip(app, std::move(cut->snip));
}

} // namespace

SnipPick read_snip_pick(const json& arg) {
    SnipPick pick;
    pick.arg = arg;
    if (!arg.is_object())
        return pick;
    if (auto it = arg.find("index");
        it != arg.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        pick.index = it->get<std::size_t>();
    if (auto it = arg.find("kind"); it != arg.end() && it->is_string())
        pick.kind = it->get<std::string>();
    auto number = [&](const char* key) -> std::optional<std::int32_t> {
        auto it = arg.find(key);
        return it == arg.end() ? std::nullopt : snip::rounded_i32(*it);
    };
    pick.x = number("x").value_or(0);
    pick.y = number("y").value_or(0);
    pick.w = std::max(number("w").value_or(1), 1);
    pick.h = std::max(number("h").value_or(1), 1);
    if (auto it = arg.find("video"); it != arg.end())
        pick.video = *it == true;
    return pick;
}

std::optional<std::string> video_source_id(const snip::ScreenGrab& screen, const SnipPick& pick) {
    if (pick.kind == "screen" || pick.kind == "all")
        return screen.name.empty() ? engine::screen_id_of_monitor(screen.monitor)
                                   : std::optional("screen:" + screen.name);
    if (pick.kind == "window") {
        auto it = pick.arg.find("hwnd");
        if (it == pick.arg.end() || !it->is_string())
            return std::nullopt;
        return "window:" + it->get<std::string>();
    }
    if (pick.w < 32 || pick.h < 32)
        return std::nullopt;
    const std::int64_t left = std::int64_t{screen.bounds.left} + pick.x;
    const std::int64_t top = std::int64_t{screen.bounds.top} + pick.y;
    return fmt::format("area:{}:{},{},{},{}", screen.monitor, left, top, left + pick.w, top + pick.h);
}

std::vector<PointF> rounded_outline(double w, double h, double r) {
    struct Corner {
        double cx, cy, a0;
    };
    const Corner corners[] = {{w - r, r, -90}, {w - r, h - r, 0}, {r, h - r, 90}, {r, r, 180}};
    std::vector<PointF> points;
    for (const auto& c : corners)
        for (int k = 0; k < 7; ++k) {
            const double a = (c.a0 + 15.0 * k) * std::numbers::pi / 180.0;
            points.push_back({c.cx + r * std::cos(a), c.cy + r * std::sin(a)});
        }
    return points;
}

Result<CutSnip> cut_snip(const snip::Snapshot& snapshot, const SnipPick& pick, double scale,
                         const WindowGrabber& grab_window) {
    const snip::ScreenGrab& screen = snapshot.screens[pick.index];
    Result<Cut> cut =
        pick.kind == "window" ? cut_window(snapshot, screen, pick, scale, grab_window)
        : pick.kind == "free" ? cut_free(screen, pick)
        : pick.kind == "all"  ? Result<Cut>(cut_all(snapshot))
        : pick.kind == "screen"
            ? Result<Cut>(Cut{screen.picture, screen.bounds.left, screen.bounds.top, whole(*screen.picture)})
            : Result<Cut>(cut_rect(screen, pick));
    if (!cut)
        return fail(cut.error());
    OpenSnip snip;
    snip.mask = std::move(cut->mask);
    snip.source = cut->source;
    snip.crop = cut->crop;
    snip.scale = scale;
    if (snapshot.cursor) {
        const std::int64_t px = snapshot.cursor_x - cut->origin_x, py = snapshot.cursor_y - cut->origin_y;
        if (px + snapshot.cursor->w > 0 && py + snapshot.cursor->h > 0 && px < cut->source->w &&
            py < cut->source->h) {
            snip.pointer = snapshot.cursor;
            snip.pointer_x = clamp_i32(px), snip.pointer_y = clamp_i32(py);
        }
    }
    snip.at = snip::unix_ms_now();
    snip.monitor = screen.monitor;
    return CutSnip{std::move(snip), std::move(cut->last_area)};
}

Picture flatten_snip(const OpenSnip& snip, bool with_pointer) {
    const snip::Rect& c = snip.crop;
    Picture flat = snip::crop_picture(*snip.source, c.x, c.y, c.w, c.h);
    if (snip.mask && snip.mask->size() >= 3) {
        std::vector<PointF> outline = *snip.mask;
        offset_points(outline, -c.x, -c.y);
        snip::mask_picture(flat, outline);
    }
    if (with_pointer && snip.pointer)
        snip::blend_picture(flat, *snip.pointer, clamp_i32(std::int64_t{snip.pointer_x} - c.x),
                            clamp_i32(std::int64_t{snip.pointer_y} - c.y));
    return flat;
}

json pointer_doc(const OpenSnip& snip) {
    json mask = nullptr;
    if (snip.mask) {
        mask = json::array();
        for (const auto& p : *snip.mask)
            mask.push_back({p.x, p.y});
    }
    json pointer = {{"id", 1}, {"type", "pointer"}, {"x", snip.pointer_x},    {"y", snip.pointer_y}, {"w", 0},
                    {"h", 0},  {"rot", 0},          {"style", json::object()}};
    if (snip.pointer)
        pointer["w"] = snip.pointer->w, pointer["h"] = snip.pointer->h;
    return {{"v", 1},
            {"source",
             {{"w", snip.source ? snip.source->w : 0},
              {"h", snip.source ? snip.source->h : 0},
              {"scale", snip.scale}}},
            {"crop", {{"x", snip.crop.x}, {"y", snip.crop.y}, {"w", snip.crop.w}, {"h", snip.crop.h}}},
            {"mask", mask},
            {"objects", json::array({pointer})},
            {"frame", nullptr},
            {"nextId", 2}};
}

void snip_picked(App& app, const std::optional<json>& arg) {
    std::optional<SnipOverlays> taken;
    {
        auto st = app.state.lock();
        taken = std::exchange(st->snapshot, std::nullopt);
    }
    if (!taken)
        return; // a late or second pick: the first one ended the snip
    close_snip_overlays();
    SnipPick pick = read_snip_pick(arg.value_or(json(nullptr)));
    if (pick.index >= taken->snapshot.screens.size()) {
        publish(app);
        return;
    }
    if (!pick.video) {
        app.jobs.start("snip-finish", [&app, overlays = std::move(*taken), pick = std::move(pick)] {
            finish_snip_thread(app, overlays, pick);
        });
        return;
    }
    auto source = video_source_id(taken->snapshot.screens[pick.index], pick);
    publish(app);
    if (source)
        start_recording(app, *source);
}

void snip_cancel(App& app) {
    std::optional<SnipOverlays> taken;
    {
        auto st = app.state.lock();
        taken = std::exchange(st->snapshot, std::nullopt);
    }
    close_snip_overlays();
    show_editor_if(taken && taken->editor_hidden);
    publish(app);
}

void finish_snip(App& app, OpenSnip snip) {
    Settings settings = app.state.lock()->settings;
    auto flat = std::make_shared<const Picture>(flatten_snip(snip, settings.snipPointer));
    if (settings.snipPointer && snip.pointer)
        snip.doc = pointer_doc(snip);

    const std::string_view ext = settings.snipFormat == "jpg" ? "jpg" : "png";
    SnipName name = name_snip(app, snips_dir(settings), ext, settings.snipSave);
    std::optional<std::uint32_t> copied;
    if (settings.snipCopy)
        copied = copy_image_to_clipboard(*flat);
    std::optional<std::string> save_error;
    if (name.error)
        save_error = "Couldn't save the snip: " + *name.error;
    if (name.file) {
        if (auto saved = snip::save_image(*name.file, *flat, FileAccess::Shared); saved) {
            snip.path = name.file;
        } else {
            save_error = "Couldn't save the snip: " + saved.error();
            std::error_code ec;
            fs::remove(*name.file, ec); // the empty file that held the name
        }
    }
    snip.id = name.id;
    snip.flat = flat;
    snip.copied = copied.has_value();
    snip.in_session = settings.snipEditor;
    const std::uint64_t monitor = snip.monitor;
    {
        auto st = app.state.lock();
        if (save_error)
            st->error = save_error;
        if (copied)
            st->last_copied = LastCopied{name.id, *copied};
        st->open_snips.push_back(std::move(snip));
        (settings.snipEditor ? st->editor_current : st->card_current) = name.id;
    }
    release_name(name.id);
    if (settings.snipEditor)
        open_editor(app);
    else if (window_exists("card"))
        desktop::emit_to("card", "card-update", nullptr);
    else
        open_card(app, monitor);
    publish(app);
}

void start_repeat_snip(App& app, const SnipArea& area) {
    app.jobs.start("snip-repeat", [&app, area] { repeat_snip_thread(app, area); });
}

} // namespace vexlo::app
