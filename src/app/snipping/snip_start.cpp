#include "app/snipping/snip_start.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/events.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/snipping/snip_finish.hpp"
#include "base/log.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/desktop/shortcuts.hpp"
#include "platform/desktop/window.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/input_hold.hpp"
#include "platform/x11/monitors.hpp"
#include "platform/x11/pointer.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
using desktop::MainThread;
namespace windows = desktop::windows;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOverlayPrefix = "snip-";
constexpr std::string_view kNotShown = "The snip's window didn't show, so the snip was ended.";

// Set from a start's checks until its snapshot is stored (or it failed), so that a second
// start in that gap, which the state's snapshot can't refuse yet, is refused here.
std::atomic<bool> g_starting{false};

void show_editor_again() {
    MainThread::call([] {
        if (windows::exists("edit"))
            windows::show("edit");
    });
}

// The screen under the pointer: the first whose rectangle holds it, else screen 0.
std::size_t pointer_screen(const snip::Snapshot& snapshot) {
    const auto pointer = platform::x11::query_pointer();
    const int x = pointer ? pointer->x : 0, y = pointer ? pointer->y : 0;
    for (std::size_t i = 0; i < snapshot.screens.size(); ++i) {
        const Rect& r = snapshot.screens[i].bounds;
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
            return i;
    }
    return 0;
}

bool snapshot_stored(App& app) {
    return app.state.lock()->snapshot.has_value();
}

// The shading an overlay's page first lays over its picture in `mode`; the window shows the
// picture shaded so from its first frame, before its page has drawn anything.
double first_shade(const std::string& mode) {
    return mode == "screen" ? 0.16 : 0.38;
}

// Overlay `index` over `bounds` (physical pixels). Main thread.
desktop::WindowOptions overlay_options(std::size_t index, const Rect& bounds) {
    auto options = helper_options(fmt::format("snip-{}", index), "snip/snip.html",
                                  fmt::format("Vexlo snip {}", index + 1));
    options.position = std::pair{bounds.left, bounds.top};
    options.show_when_drawn = true;
    double scale = 1;
    for (const auto& m : desktop::monitors())
        if (m.bounds.left <= bounds.left && bounds.left < m.bounds.right && m.bounds.top <= bounds.top &&
            bounds.top < m.bounds.bottom)
            scale = m.scale;
    options.width = static_cast<int>(std::clamp<std::int64_t>(bounds.width(), 1, INT32_MAX) / scale);
    options.height = static_cast<int>(std::clamp<std::int64_t>(bounds.height(), 1, INT32_MAX) / scale);
    return options;
}

// The logical size each overlay was made at. Main thread.
std::map<std::string, std::pair<int, int>> g_made_sizes;

// Makes overlay `index` over `bounds`, or keeps the one made earlier; true when it was kept. An
// overlay is made at its screen's size and never resized: GTK lays out a window resized while
// hidden only some time after it maps, and a press outside the old size in that time reaches the
// window but not its page, so a drag begun as it shows would be lost. A kept one whose screen
// changed size is made again. Main thread.
Result<bool> make_overlay(std::size_t index, const Rect& bounds) {
    auto options = overlay_options(index, bounds);
    const std::pair size{options.width, options.height};
    if (windows::exists(options.label)) {
        if (g_made_sizes[options.label] == size)
            return true;
        windows::destroy(options.label);
    }
    VEXLO_TRY(windows::create(options));
    g_made_sizes[options.label] = size;
    return false;
}

// Overlay `index` over `bounds`, showing `backdrop`, in one visit to the main thread; the
// window's X id, or none when it couldn't be made. An overlay kept loaded since an earlier snip
// is told of this one and shown at once: its page takes a press from its first frame and plays
// any that come before it is ready. A new one is shown once its page is ready for input.
std::optional<std::uint64_t> open_overlay(std::size_t index, const Rect& bounds, bool focus,
                                          std::shared_ptr<const desktop::Backdrop> backdrop) {
    const std::string label = fmt::format("snip-{}", index);
    std::optional<std::uint64_t> id;
    auto made = MainThread::call([&]() -> Result<void> {
        auto kept = make_overlay(index, bounds);
        if (!kept)
            return std::unexpected(kept.error());
        const bool warm = *kept;
        windows::set_backdrop(label, std::move(backdrop));
        windows::set_position(label, bounds.left, bounds.top);
        id = windows::x11_id(label);
        // A new mark for each showing: the web view may still hold the last one's frame.
        static std::uint32_t showings = 0;
        const std::uint32_t mark = 0xFF0000u | (++showings & 0xFFFFu);
        if (warm)
            emit_to(Event::SnipStart, label, {{"mark", mark}});
        // The desktop layer kept the window out of captures as it was realized, so it may show
        // at once, without another wait for the main thread.
        windows::show(label);
        // Shown for an earlier snip, it shows its backdrop alone until its page has this one on
        // the screen: its page marks its three layers.
        if (warm)
            windows::uncover_on_mark(label, mark, 3);
        if (focus)
            windows::focus(label);
        return {};
    });
    if (!made) {
        log_line("snip overlay", "{}", made.error());
        return std::nullopt;
    }
    if (id)
        platform::x11::hide_from_capture(*id);
    return id;
}

// What was held for the overlay of `bounds`, as its page plays it: positions in the monitor's
// pixels.
nlohmann::json held_json(const std::vector<platform::x11::HeldInput>& held, const Rect& bounds) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& in : held) {
        static constexpr std::string_view kinds[] = {"down", "move", "up", "key", "keyup"};
        out.push_back({{"type", kinds[static_cast<int>(in.kind)]},
                       {"x", std::int64_t{in.x} - bounds.left},
                       {"y", std::int64_t{in.y} - bounds.top},
                       {"button", in.button},
                       {"left", in.left_down},
                       {"key", in.key},
                       {"shift", in.shift},
                       {"ctrl", in.ctrl},
                       {"alt", in.alt}});
    }
    return out;
}

// Ends the snip whose overlay never showed, with a sentence.
void end_unshown_snip(App& app) {
    log_line("snip", "{}", kNotShown);
    app.state.lock()->error = std::string(kNotShown);
    snip_cancel(app);
}

// Waits for the overlay `id` that hadn't shown when the mouse and keyboard were let go; true once
// it shows and the snip goes on. It ends with a sentence when it doesn't within the windows' own
// wait for their pages. A pick or cancel meanwhile ends the wait.
bool await_overlay(App& app, std::uint64_t id, std::stop_token stop) {
    for (auto end = std::chrono::steady_clock::now() + desktop::kDrawnWait + 5s;
         std::chrono::steady_clock::now() < end && !stop.stop_requested();) {
        if (!snapshot_stored(app))
            return false;
        if (platform::x11::wait_until_viewable(id, 250ms, stop))
            return true;
    }
    if (snapshot_stored(app))
        end_unshown_snip(app);
    return false;
}

void snip_overlay_thread(App& app, SnipFor what, bool editor_hidden,
                         std::unique_ptr<platform::x11::InputHold> hold, std::stop_token stop) {
    if (editor_hidden) {
        MainThread::call([] { windows::hide("edit"); });
        std::this_thread::sleep_for(250ms); // the editor leaves the screen before the picture
    }
    auto snapshot = app.take_snapshot();
    // Escape as the screens were read: no overlay shows.
    if (!snapshot || snapshot->screens.empty() || (hold && hold->escaped())) {
        if (!snapshot)
            log_line("snip", "{}", snapshot.error());
        else if (hold && hold->escaped())
            log_text("snip: ended by Escape before its overlay showed");
        g_starting = false;
        if (editor_hidden)
            show_editor_again();
        return;
    }
    const std::size_t first = pointer_screen(*snapshot);
    // The screens' pictures are shared: the stored snapshot keeps them as they are.
    const std::vector<snip::ScreenGrab> screens = snapshot->screens;

    SettingsCopy settings;
    double shade;
    {
        auto st = app.state.lock();
        shade = first_shade(what == SnipFor::Video ? std::string("rect") : st->settings.snipMode);
        st->snapshot = SnipOverlays{std::move(*snapshot), what == SnipFor::Video, editor_hidden,
                                    hold ? std::optional(first) : std::nullopt};
        if (what == SnipFor::Picture) {
            st->settings.barMode = "snip";
            settings = app.settings_file.copy(st->settings);
        }
        // Only now: from here the stored snapshot refuses a second start.
        g_starting = false;
    }

    std::vector<std::size_t> order{first};
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (i != first)
            order.push_back(i);
    std::optional<std::uint64_t> first_id;
    for (std::size_t i : order) {
        // A pick or cancel on an overlay already shown ends the snip: no more overlays.
        if (!snapshot_stored(app))
            break;
        std::shared_ptr<const desktop::Backdrop> backdrop;
        if (const auto& picture = screens[i].picture)
            backdrop = desktop::Backdrop::from_rgba(picture->rgba, static_cast<int>(picture->w),
                                                    static_cast<int>(picture->h), shade);
        const auto id = open_overlay(i, screens[i].bounds, i == first, std::move(backdrop));
        if (i == first)
            first_id = id;
    }
    if (!first_id && snapshot_stored(app)) {
        hold.reset();
        end_unshown_snip(app);
        return;
    }
    // The mouse and keyboard were held since the start: the overlay under the pointer takes them
    // once it shows, and first plays what came meanwhile. They are let go within a second of the
    // start whether it shows or not, and at Escape, which ends the snip.
    // An overlay that shows later gets what was held once it does: its page may not be loaded yet.
    std::optional<platform::x11::InputHold::Held> unshown;
    const std::string first_label = fmt::format("snip-{}", first);
    if (hold && first_id) {
        auto held = hold->release_when_viewable(*first_id);
        hold.reset();
        if (held.escaped) {
            log_text("snip: ended by Escape before its overlay showed");
            snip_cancel(app);
        } else if (held.shown) {
            emit_to(Event::SnipInput, first_label, held_json(held.input, screens[first].bounds));
        } else {
            unshown = std::move(held);
        }
    }
    hold.reset();
    // Overlays of screens unplugged since an earlier snip.
    MainThread::call([count = screens.size()] {
        for (const auto& label : windows::labels())
            if (auto index = overlay_index(label); index && *index >= count)
                windows::destroy(label);
    });
    // Published and written once the user sees the overlays, which needn't wait for the bar's
    // page or the disk.
    publish(app);
    app.settings_file.write(settings);
    if (!snapshot_stored(app)) {
        close_snip_overlays();
        return;
    }
    if (unshown) {
        if (!await_overlay(app, *first_id, stop))
            return;
        emit_to(Event::SnipInput, first_label, held_json(unshown->input, screens[first].bounds));
    }
    // Mapping the later overlays may have moved the focus: it belongs under the pointer. Not once
    // a pick or cancel (which come on the main thread) has hidden the overlays: that would show
    // one again.
    MainThread::call([&app, label = fmt::format("snip-{}", first)] {
        if (snapshot_stored(app))
            windows::focus(label);
    });
}

void snip_countdown_thread(App& app, std::uint32_t seconds, std::uint64_t generation, std::stop_token stop) {
    for (std::uint32_t k = seconds; k-- > 0;) {
        if (stopped_within(stop, 1s))
            return;
        {
            auto st = app.state.lock();
            // Cancelled, or a newer countdown took over: this one ends without a snip.
            if (!st->snipCountdown || st->snip_countdown_generation != generation)
                return;
            st->snipCountdown = k == 0 ? std::nullopt : std::optional(k);
        }
        publish(app);
    }
    start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);
}

} // namespace

void start_snip(App& app, SnipFor what, SnipFrom from) {
    {
        auto st = app.state.lock();
        if (st->snapshot || st->phase == Phase::Countdown ||
            (what == SnipFor::Video && st->phase != Phase::Idle))
            return;
    }
    if (g_starting.exchange(true))
        return;
    // From the key on, no press, move or key reaches another window, nor is lost: they are held
    // until the overlay shows, which plays them, for a second at most.
    // A snip shortcut's own connection takes them at the key, while the pointer waits there (its
    // callback runs on the main thread); a snip started otherwise takes them here.
    std::unique_ptr<platform::x11::InputHold> hold;
    if (MainThread::is_current())
        if (auto* keys = desktop::GlobalShortcuts::get())
            hold = platform::x11::InputHold::adopt(
                [keys](std::function<void()> escaped) { return keys->hold_input(std::move(escaped)); },
                [keys] { return MainThread::call([keys] { return keys->end_hold(); }); });
    if (!hold)
        hold = platform::x11::InputHold::start();
    emit(Event::OutsideClick, nullptr);
    const bool hide_editor = from == SnipFrom::Editor && window_exists("edit");
    try {
        app.jobs.start("snip-overlay",
                       [&app, what, hide_editor, hold = std::move(hold)](std::stop_token stop) mutable {
                           snip_overlay_thread(app, what, hide_editor, std::move(hold), std::move(stop));
                       });
    } catch (const std::system_error& e) {
        // The hold went with the job: the mouse and keyboard are free again.
        log_line("snip", "the snip couldn't start: {}", e.what());
        app.state.lock()->error = "The snip couldn't start.";
        g_starting = false;
        publish(app);
    }
}

void snip_hotkey_callback(App& app) {
    start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);
}

void start_snip_now(App& app) {
    start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);
}

void snip_later(App& app, std::uint32_t seconds) {
    if (seconds == 0) {
        start_snip(app, SnipFor::Picture, SnipFrom::Elsewhere);
        return;
    }
    std::uint64_t generation;
    {
        auto st = app.state.lock();
        generation = ++st->snip_countdown_generation;
        st->snipCountdown = seconds;
    }
    publish(app);
    app.jobs.start("snip-countdown", [&app, seconds, generation](std::stop_token stop) {
        snip_countdown_thread(app, seconds, generation, std::move(stop));
    });
}

bool snip_starting() {
    return g_starting;
}

void close_snip_overlays() {
    // Hidden, not destroyed: the next snip shows them with their pages loaded. Their pictures go,
    // the pages' own too; each hides once its page has drawn itself empty, so that its web view
    // keeps nothing of this snip to show with the next.
    MainThread::call([] {
        for (const auto& label : windows::labels())
            if (label.starts_with(kOverlayPrefix)) {
                windows::set_backdrop(label, nullptr);
                emit_to(Event::SnipEnd, label, nullptr);
                windows::hide_when_drawn(label, 300ms);
            }
    });
}

void prepare_snip_overlays() {
    const auto monitors = platform::x11::list_monitors();
    MainThread::call([&] {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (auto made = make_overlay(i, monitors[i].bounds); !made)
                log_line("snip overlay", "{}", made.error());
        }
    });
}

std::optional<std::size_t> overlay_index(std::string_view label) {
    if (!label.starts_with(kOverlayPrefix))
        return std::nullopt;
    std::string_view digits = label.substr(kOverlayPrefix.size());
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t index = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return index;
}

bool is_image_ext(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

} // namespace vexlo::app
