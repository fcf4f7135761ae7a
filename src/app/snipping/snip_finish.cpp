/*
 * Turns a pick made on the overlays into an open snip or a recording. snip_picked takes the
 * snapshot out of the state, and a job cuts the picked part from it; finish_snip then flattens,
 * names, copies and saves it, registers it and shows it in the editor or on the card. A repeated
 * snip joins that path with a fresh snapshot and the stored area in place of the pick. An id stays
 * reserved from its naming until the snip is registered, and a file write is counted in the state
 * while it runs. A separate sweep settles the partial files that interrupted saves left in the
 * folder.
 */
#include "app/snipping/snip_finish.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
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
#include "base/paths.hpp"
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
    // Further elements are ignored: [3, 4.5, 9] gives the point (3, 4.5).
    if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
        return std::nullopt;
    return PointF{value[0].get<double>(), value[1].get<double>()};
}

snip::CutKind cut_kind(std::string_view kind) {
    // A kind that isn't listed counts as a rectangle.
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

// The id is set in each case, with or without a file. Both optionals are empty when no saving was
// asked for.
struct SnipName {
    std::string id;
    std::optional<fs::path> file;     // reserved (its .part made, nothing at the name) when saving
    std::optional<std::string> error; // why no file could be reserved
};

// "Snip <stamp>", then " (2)", " (3)"…: the first stem that no open snip and no snip being
// finished has and, when saving, no file in the folder has either. The caller frees the id
// with release_name once the snip is registered.
SnipName name_snip(App& app, const fs::path& folder, std::string_view ext, bool save) {
    // Held over the search and the insert below, so no other thread can take the stem between the
    // two.
    std::scoped_lock naming(g_naming_lock);
    auto taken = [&](const std::string& stem) {
        return g_naming.contains(stem) || find_open_snip_locked(*app.state.lock(), stem) != nullptr;
    };
    SnipName name;
    if (save) {
        if (auto file = reserve_part_name(folder, "Snip", ext, taken)) {
            // The id is the reserved file's name without its extension, so a file "… (2).png"
            // gives an id that ends in " (2)".
            name.id = file->stem().string();
            name.file = std::move(*file);
        } else {
            name.error = file.error();
        }
    }
    // Reached without saving and also when no file could be reserved: the snip then still gets an
    // id and can be shown unsaved, with the error kept beside it.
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

// A snip file being written, counted in the state so that a quit waits for it. None is begun
// once the quit has stopped waiting.
class SnipSave {
  public:
    // The flag is read and the count raised under one lock, so a quit either sees this save
    // counted or has already closed the door to it.
    explicit SnipSave(App& app) : m_app(app) {
        auto st = app.state.lock();
        m_begun = !st->snip_saves_closed;
        if (m_begun)
            ++st->snip_saves;
    }
    // A copy would lower the count a second time when it ends.
    SnipSave(const SnipSave&) = delete;
    SnipSave& operator=(const SnipSave&) = delete;
    ~SnipSave() {
        if (m_begun)
            --m_app.state.lock()->snip_saves;
    }
    bool begun() const { return m_begun; }

  private:
    App& m_app;
    bool m_begun;
};

// Tests hold a save here, its name reserved and nothing written yet, to quit in the middle of it:
// it waits while the file VEXLO_TEST_HOLD_SNIP_SAVE names is there (a minute at most).
void hold_for_tests() {
    const auto hold = env("VEXLO_TEST_HOLD_SNIP_SAVE");
    if (!hold)
        return;
    log_line("snip", "save held");
    std::error_code ec;
    for (int i = 0; i < 3000 && fs::exists(*hold, ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Writes the snip's file under its reserved name; when something came to that name meanwhile,
// under the next free one. The snip's id follows its file's name.
std::optional<std::string> save_snip_file(App& app, SnipName& name, const Picture& flat,
                                          const fs::path& folder, std::string_view ext) {
    hold_for_tests();
    // Placing has three outcomes: an error ends the loop with its message, true means the file is
    // written, and false means the name was taken meanwhile, so another is tried. No value
    // returned means saved.
    while (name.file) {
        auto placed = snip::place_image(*name.file, flat);
        if (!placed)
            return "Couldn't save the snip: " + placed.error();
        if (*placed)
            return std::nullopt;
        // The next name is reserved before the old one is freed, so the search can't hand back the
        // same id. Both calls take the naming lock themselves and must be made without it.
        SnipName next = name_snip(app, folder, ext, true);
        release_name(name.id);
        name = std::move(next);
    }
    // The loop ends here when a further search could reserve no file.
    return "Couldn't save the snip: " + name.error.value_or("the name was taken.");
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
    // The settings are copied under the lock and written after it, so the disk doesn't hold up
    // users of the state.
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
        // Stored before publish below, so that what is published can hold the message.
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
    // The stored area names its screen as "screen:" and the name, the form cut_snip gives it.
    auto found = std::ranges::find_if(
        screens, [&](const snip::ScreenGrab& s) { return "screen:" + s.name == area.screen; });
    if (found == screens.end()) {
        // That screen isn't there now, so an ordinary snip starts and the user picks again.
        start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);
        return;
    }
    SnipPick pick;
    pick.index = static_cast<std::size_t>(found - screens.begin());
    // The area is kept in desktop coordinates and a pick is relative to its screen. With the
    // screen's left edge at 1920, an area from 2000 to 2300 gives x = 80 and w = 300. The
    // differences are made in 64 bits and then clamped.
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

// Reading a pick has no failure: a field that is missing or of the wrong type keeps a default, so
// callers need not check the page's JSON first.
SnipPick read_snip_pick(const json& arg) {
    SnipPick pick;
    // Kept whole, because cut_snip and video_source_id later read "hwnd", "alone" and "points"
    // from it.
    pick.arg = arg;
    if (!arg.is_object())
        return pick;
    // A negative or fractional index is passed over. Whether the screen exists isn't known here;
    // snip_picked checks that against its snapshot.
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
    // A size is at least 1, so 0 or -5 from the page becomes 1.
    pick.w = std::max(number("w").value_or(1), 1);
    pick.h = std::max(number("h").value_or(1), 1);
    if (auto it = arg.find("video"); it != arg.end())
        pick.video = *it == true;
    return pick;
}

std::optional<std::string> video_source_id(const snip::ScreenGrab& screen, const SnipPick& pick) {
    // Recording takes one screen, so "all" means the picked one here. A screen without a name is
    // identified through its monitor instead.
    if (pick.kind == "screen" || pick.kind == "all")
        return screen.name.empty() ? engine::screen_id_of_monitor(screen.monitor)
                                   : std::optional("screen:" + screen.name);
    if (pick.kind == "window") {
        auto it = pick.arg.find("hwnd");
        if (it == pick.arg.end() || !it->is_string())
            return std::nullopt;
        return "window:" + it->get<std::string>();
    }
    // An area under 32 pixels on either side has no source, and snip_picked then starts no
    // recording.
    if (pick.w < 32 || pick.h < 32)
        return std::nullopt;
    const std::int64_t left = std::int64_t{screen.bounds.left} + pick.x;
    const std::int64_t top = std::int64_t{screen.bounds.top} + pick.y;
    // Edges, not sizes, in desktop coordinates: a pick at 10, 20 of 640 × 480 on monitor 7, whose
    // screen starts at 1920, 0, gives "area:7:1930,20,2570,500".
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
        // The window number comes as a string. A missing, empty or unparsable one leaves no id,
        // and the cut fails with a message.
        if (hwnd && hwnd->is_string() && !hwnd->get_ref<const std::string&>().empty())
            id = engine::parse_int64(hwnd->get_ref<const std::string&>());
        if (!id)
            return fail("No window was picked.");
        // The overlay was given the window as a signed number, so casting back restores the same
        // bits: -1 becomes 18446744073709551615.
        cut_pick.window = static_cast<std::uint64_t>(*id);
        const auto alone = pick.arg.find("alone");
        cut_pick.alone = alone != pick.arg.end() && *alone == true;
    }
    // Entries that are no points are dropped and the others keep their order.
    if (cut_pick.kind == snip::CutKind::Free && pick.arg.is_object() && pick.arg.contains("points") &&
        pick.arg["points"].is_array())
        for (const auto& p : pick.arg["points"])
            if (auto point = json_point(p))
                cut_pick.points.push_back(*point);
    auto cut = snip::cut_snapshot(snapshot, cut_pick, grab_window);
    if (!cut)
        return fail(cut.error());
    // pick.index must be a valid screen: snip_picked checks it, and repeat_snip_thread takes it
    // from the list itself.
    const snip::ScreenGrab& screen = snapshot.screens[pick.index];
    std::optional<SnipArea> last_area;
    // Only a rectangle on a named screen can be repeated, since repeat_snip_thread finds the
    // screen again by its name.
    if (cut_pick.kind == snip::CutKind::Rect && !screen.name.empty()) {
        const std::int64_t left = std::int64_t{screen.bounds.left} + pick.x;
        const std::int64_t top = std::int64_t{screen.bounds.top} + pick.y;
        last_area = SnipArea{"screen:" + screen.name, snip::clamp_i32(left), snip::clamp_i32(top),
                             snip::clamp_i32(left + pick.w), snip::clamp_i32(top + pick.h)};
    }
    // The id, the flattened picture and the path are left unset; finish_snip fills them in.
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

// The snip must have a source. The pointer is drawn when it is asked for and the snip has one, and
// the snip itself isn't changed.
Picture flatten_snip(const OpenSnip& snip, bool with_pointer) {
    return snip::flatten_cut(*snip.source, snip.crop, snip.mask, with_pointer ? snip.pointer.get() : nullptr,
                             snip.pointer_x, snip.pointer_y);
}

json pointer_doc(const OpenSnip& snip) {
    // Null when the snip has no mask, else an array of [x, y] pairs.
    json mask = nullptr;
    if (snip.mask) {
        mask = json::array();
        for (const auto& p : *snip.mask)
            mask.push_back({p.x, p.y});
    }
    // The pointer takes object id 1 and nextId below is 2, so the next object can't get the same
    // id.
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
        // Taken out in one step under the lock, so of two picks just one gets the snapshot.
        taken = std::exchange(st->snapshot, std::nullopt);
        for_editor = st->settings.snipEditor;
    }
    if (!taken)
        return; // a late or second pick: the first one ended the snip
    close_snip_overlays();
    SnipPick pick = read_snip_pick(arg.value_or(json(nullptr)));
    // The overlays are closed by now, so an index beyond the screens ends the snip with nothing
    // cut.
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
        // The job owns the snapshot and the pick, because it can outlast this call. The scale had
        // to be read before the snapshot is moved away here.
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
    // Done even when no snapshot was held, so a second cancel still leaves no overlay behind. The
    // editor comes back only if this snip had hidden it.
    close_snip_overlays();
    show_editor_if(taken && taken->editor_hidden);
    publish(app);
}

void finish_snip(App& app, OpenSnip snip) {
    // One copy serves the whole finish, so a setting changed meanwhile can't have the snip saved
    // by one rule and shown by another.
    Settings settings = app.state.lock()->settings;
    auto flat = std::make_shared<const Picture>(flatten_snip(snip, settings.snipPointer));
    if (settings.snipPointer && snip.pointer)
        snip.doc = pointer_doc(snip);

    const std::string_view ext = settings.snipFormat == "jpg" ? "jpg" : "png";
    const fs::path folder = snips_dir(settings);
    // An optional, so that the count begins before the name is reserved and can be ended by hand
    // further down.
    std::optional<SnipSave> saving;
    if (settings.snipSave)
        saving.emplace(app);
    // When a quit has already closed the saves, the snip gets an id without a file, as if saving
    // were off.
    SnipName name = name_snip(app, folder, ext, saving && saving->begun());
    std::optional<std::uint32_t> copied;
    // Copied before the file is written, so a failed save still leaves the picture on the
    // clipboard.
    if (settings.snipCopy)
        copied = copy_image_to_clipboard(*flat);
    std::optional<std::string> save_error;
    if (name.error)
        save_error = "Couldn't save the snip: " + *name.error;
    if (name.file) {
        // This may move the snip on to another name, which is why its id and path are read from
        // `name` only afterwards.
        save_error = save_snip_file(app, name, *flat, folder, ext);
        if (!save_error)
            snip.path = name.file;
    }
    saving.reset();
    snip.id = name.id;
    snip.flat = flat;
    snip.copied = copied.has_value();
    snip.in_session = settings.snipEditor;
    // Read now, because the snip is moved into the list below and the card still needs its
    // monitor.
    const std::uint64_t monitor = snip.monitor;
    {
        auto st = app.state.lock();
        if (save_error)
            st->error = save_error;
        if (copied)
            st->last_copied = LastCopied{name.id, *copied};
        // The snip is added and made current under one lock, so no page can see a current id whose
        // snip isn't in the list yet.
        st->open_snips.push_back(std::move(snip));
        (settings.snipEditor ? st->editor_current : st->card_current) = name.id;
    }
    // Freed only after the registration: until then the reserved name guards the id, and from then
    // on the open snip does.
    release_name(name.id);
    // An open card is told to fetch its new snip, while a new card opens on the monitor the snip
    // came from.
    if (settings.snipEditor)
        open_editor(app);
    else if (window_exists("card"))
        emit(Event::CardUpdate, nullptr);
    else
        open_card(app, monitor);
    publish(app);
}

namespace {

// "Snip YYYY-MM-DD hh-mm-ss" with " (n)" or not: a stem the program gives its snips.
bool is_snip_stem(std::string_view stem) {
    // A 0 stands for any digit and the other characters must match as they are. The digits aren't
    // checked as a date, so a month 99 passes.
    constexpr std::string_view shape = "Snip 0000-00-00 00-00-00";
    if (stem.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = stem[i] >= '0' && stem[i] <= '9';
        if (shape[i] == '0' ? !digit : stem[i] != shape[i])
            return false;
    }
    std::string_view number = stem.substr(shape.size());
    if (number.empty())
        return true;
    // The shortest suffix is " (2)", four characters, so " ()" is refused.
    if (!number.starts_with(" (") || !number.ends_with(")") || number.size() < 4)
        return false;
    // Drops the space and both brackets: " (12)" has five characters, and the two from position 2
    // are "12".
    number = number.substr(2, number.size() - 3);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "png" or "jpg" by the file's first bytes; none for anything else.
std::optional<std::string_view> picture_kind(const fs::path& file) {
    // Judged by content, since a leftover ends in ".part" and its name doesn't tell the format.
    auto opened = open_regular(file, OpenFor::Read);
    unsigned char head[4] = {};
    if (!opened || !opened->read_at(0, head, sizeof head))
        return std::nullopt;
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return "png";
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return "jpg";
    return std::nullopt;
}

void settle_leftover(const fs::path& part) {
    const std::string stem = part.stem().string();
    const auto kind = picture_kind(part);
    // The first bytes can be right while the rest is missing, so the whole picture has to decode
    // before the file is kept.
    if (kind && snip::decode_picture(part)) {
        for (unsigned n = 1; n < 100; ++n) {
            const fs::path to = part.parent_path() / (n == 1 ? fmt::format("{}.{}", stem, *kind)
                                                             : fmt::format("{} ({}).{}", stem, n, *kind));
            // Renamed without replacing, so a picture already at that name isn't lost.
            const auto ec = rename_file(part, to, Replace::No);
            if (!ec) {
                log_line("snip", "{} was left by a save cut short; it is kept as {}",
                         part.filename().string(), to.filename().string());
                return;
            }
            // Only a taken name leads to the next one, from the plain stem up to " (99)". On
            // another error, or when all of those are taken, the partial file stays where it is.
            if (ec != std::errc::file_exists)
                return;
        }
        return;
    }
    std::error_code ec;
    if (fs::remove(part, ec))
        log_line("snip", "{} was left unfinished by a save cut short; it is removed",
                 part.filename().string());
}

} // namespace

void settle_snip_leftovers(const fs::path& folder) {
    std::error_code ec;
    // Collected first and settled afterwards, because renaming and removing files during the walk
    // could change what the iterator still returns.
    std::vector<fs::path> parts;
    // A folder that can't be opened sets the error, and the loop then doesn't start.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        // Only regular files of our own naming; a link at such a name was planted, not ours.
        if (file.extension() == ".part" && is_snip_stem(file.stem().string()) && it->is_regular_file(ec) &&
            !it->is_symlink(ec))
            parts.push_back(file);
    }
    // A save in progress has a partial file of the same form, so this must not run on a folder
    // while snips are being written to it.
    for (const auto& part : parts)
        settle_leftover(part);
}

void start_repeat_snip(App& app, const SnipArea& area) {
    // The area is copied into the job, which can run after the caller's own has gone. The app is
    // held by reference and must outlive the job.
    app.jobs.start("snip-repeat", [&app, area] { repeat_snip_thread(app, area); });
}

} // namespace vexlo::app
