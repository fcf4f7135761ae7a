#include "app/snipping/snip_finish.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/core/events.hpp"
#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/recording/recording.hpp"
#include "app/snipping/card_window.hpp"
#include "app/snipping/editor_window.hpp"
#include "app/snipping/picture_clipboard.hpp"
#include "app/snipping/snip_start.hpp"
#include "base/log.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"
#include "snip/cut.hpp"
#include "snip/unix_time.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
namespace desktop = platform::desktop;
using nlohmann::json;
using snip::clamp_i32;
using snip::Picture;
using snip::PointF;

namespace {

// An [x, y] array whose first two elements are numbers; anything else is no point.
std::optional<PointF> json_point(const json& value) {
    if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
        return std::nullopt;
    return PointF{value[0].get<double>(), value[1].get<double>()};
}

snip::CutKind cut_kind(std::string_view kind) {
    return kind == "window"   ? snip::CutKind::Window
           : kind == "free"   ? snip::CutKind::Free
           : kind == "all"    ? snip::CutKind::All
           : kind == "screen" ? snip::CutKind::Screen
                              : snip::CutKind::Rect;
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

// `scale`: the picked screen's, read by the caller.
void finish_snip_thread(App& app, const SnipOverlays& overlays, const SnipPick& pick, double scale) {
    auto cut = cut_snip(overlays.snapshot, pick, scale, snip::grab_window);
    if (!cut) {
        app.state.lock()->error = cut.error();
        if (overlays.editor_hidden)
            open_editor(app); // back as it was
        else
            unready_editor(app);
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

Result<CutSnip> cut_snip(const snip::Snapshot& snapshot, const SnipPick& pick, double scale,
                         const WindowGrabber& grab_window) {
    snip::CutPick cut_pick{.kind = cut_kind(pick.kind),
                           .screen = pick.index,
                           .x = pick.x,
                           .y = pick.y,
                           .w = pick.w,
                           .h = pick.h,
                           .scale = scale};
    if (cut_pick.kind == snip::CutKind::Window) {
        const json* hwnd = pick.arg.is_object() && pick.arg.contains("hwnd") ? &pick.arg["hwnd"] : nullptr;
        std::optional<std::int64_t> id;
        if (hwnd && hwnd->is_string() && !hwnd->get_ref<const std::string&>().empty())
            id = engine::parse_int64(hwnd->get_ref<const std::string&>());
        if (!id)
            return fail("No window was picked.");
        cut_pick.window = static_cast<std::uint64_t>(*id);
        const auto alone = pick.arg.find("alone");
        cut_pick.alone = alone != pick.arg.end() && *alone == true;
    }
    if (cut_pick.kind == snip::CutKind::Free && pick.arg.is_object() && pick.arg.contains("points") &&
        pick.arg["points"].is_array())
        for (const auto& p : pick.arg["points"])
            if (auto point = json_point(p))
                cut_pick.points.push_back(*point);
    auto cut = snip::cut_snapshot(snapshot, cut_pick, grab_window);
    if (!cut)
        return fail(cut.error());
    const snip::ScreenGrab& screen = snapshot.screens[pick.index];
    std::optional<SnipArea> last_area;
    if (cut_pick.kind == snip::CutKind::Rect && !screen.name.empty()) {
        const std::int64_t left = std::int64_t{screen.bounds.left} + pick.x;
        const std::int64_t top = std::int64_t{screen.bounds.top} + pick.y;
        last_area = SnipArea{"screen:" + screen.name, snip::clamp_i32(left), snip::clamp_i32(top),
                             snip::clamp_i32(left + pick.w), snip::clamp_i32(top + pick.h)};
    }
    OpenSnip snip;
    snip.mask = std::move(cut->mask);
    snip.source = cut->source;
    snip.crop = cut->crop;
    snip.scale = scale;
    snip.pointer = cut->pointer;
    snip.pointer_x = cut->pointer_x, snip.pointer_y = cut->pointer_y;
    snip.at = snip::unix_ms_now();
    snip.monitor = screen.monitor;
    return CutSnip{std::move(snip), std::move(last_area)};
}

Picture flatten_snip(const OpenSnip& snip, bool with_pointer) {
    return snip::flatten_cut(*snip.source, snip.crop, snip.mask, with_pointer ? snip.pointer.get() : nullptr,
                             snip.pointer_x, snip.pointer_y);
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
    bool for_editor = false;
    {
        auto st = app.state.lock();
        taken = std::exchange(st->snapshot, std::nullopt);
        for_editor = st->settings.snipEditor;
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
        // Read before the editor starts to show: the main thread is busy with that for a while,
        // and the snip would wait for it there.
        const double scale = screen_scale(app, taken->snapshot.screens[pick.index]);
        if (for_editor)
            ready_editor(app);
        app.jobs.start("snip-finish", [&app, overlays = std::move(*taken), pick = std::move(pick), scale] {
            finish_snip_thread(app, overlays, pick, scale);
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
        emit(Event::CardUpdate, nullptr);
    else
        open_card(app, monitor);
    publish(app);
}

void start_repeat_snip(App& app, const SnipArea& area) {
    app.jobs.start("snip-repeat", [&app, area] { repeat_snip_thread(app, area); });
}

} // namespace vexlo::app
