#include "app/snipping/editor_window.hpp"

#include <atomic>
#include <string>

#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;
namespace windows = desktop::windows;
using desktop::MainThread;

namespace {

constexpr const char* kEditorLabel = "edit";

// True from the moment open_editor decides to create the window until the creation has ended,
// so two quick snips open one editor, not two.
std::atomic<bool> editor_window_starting{false};

// Set by prepare_editor: a closed editor is followed by a new one, hidden, its page loaded.
std::atomic<bool> keep_editor_ready{false};

// Set by open_editor until the editor shows: a call that comes while a hidden editor is being
// made ahead has nothing to show yet, so that creation shows it once made.
std::atomic<bool> editor_wanted{false};

Result<void> create_editor_window(App& app, bool visible);

// Main thread. Brings an existing editor forward with the session reloaded.
void show_editor() {
    editor_wanted = false;
    // A hidden editor (made ahead) shows once its page has loaded this session.
    windows::draw_before_show(kEditorLabel);
    windows::restore(kEditorLabel);
    windows::show(kEditorLabel);
    windows::focus(kEditorLabel);
    emit(Event::EditSession, nullptr);
}

void editor_window_event(App& app, const desktop::WindowEvent& event) {
    if (event.kind != desktop::WindowEventKind::Destroyed)
        return;
    end_editor_session_locked(*app.state.lock());
    app.jobs.start("editor-window", [&app, again = keep_editor_ready.load()] {
        // The session's documents went with it: a big one leaves hundreds of MB of small blocks.
        release_free_memory();
        if (again)
            prepare_editor(app);
    });
}

// An ordinary window the user resizes; like the snipped desktop it belongs to, it shows in
// recordings and snips.
Result<void> create_editor_window(App& app, bool visible) {
    desktop::WindowOptions options{.label = kEditorLabel, .page = "edit/edit.html", .title = "Edit snip"};
    options.width = 1280;
    options.height = 820;
    options.min_size = std::pair{760, 520};
    options.recorded = true;
    // Never a white or empty window: it is the page's own dark colour from its first frame, and
    // shows once its page has drawn the snip and WebKit has put that on the window (it paints
    // only for a mapped window, so it is mapped unseen until then).
    options.background = 0x111113;
    options.show_when_drawn = true;
    options.paint_unseen = true;
    options.visible = visible;
    return MainThread::call([&]() -> Result<void> {
        if (windows::exists(kEditorLabel)) {
            if (editor_wanted)
                show_editor();
            return {};
        }
        auto made = windows::create(options);
        if (!made)
            return made;
        // Attached before anything can close the window, so no session outlives it.
        windows::on_event(kEditorLabel, [&app](const std::string&, const desktop::WindowEvent& event) {
            editor_window_event(app, event);
        });
        if (visible) {
            editor_wanted = false;
            windows::focus(kEditorLabel);
        } else if (editor_wanted) {
            show_editor();
        }
        return {};
    });
}

void editor_window_thread(App& app) {
    if (auto made = create_editor_window(app, true); !made)
        log_text("editor window: " + made.error());
    editor_window_starting = false;
}

} // namespace

void open_editor(App& app) {
    // An App without the desktop layer (the commands run on their own) has no window to show.
    if (!app.desktop)
        return;
    // Noted before anything is looked at: a creation running now shows the window it makes.
    editor_wanted = true;
    if (window_exists(kEditorLabel)) {
        MainThread::post(show_editor);
        return;
    }
    if (editor_window_starting.exchange(true))
        return;
    app.jobs.start("editor-window", [&app] { editor_window_thread(app); });
}

void ready_editor(App& app) {
    if (!app.desktop)
        return;
    MainThread::post([] {
        if (windows::exists(kEditorLabel) && !windows::visible(kEditorLabel)) {
            windows::draw_before_show(kEditorLabel);
            windows::show(kEditorLabel);
        }
    });
}

void unready_editor(App& app) {
    if (!app.desktop)
        return;
    MainThread::post([] {
        if (!windows::visible(kEditorLabel))
            windows::hide(kEditorLabel);
    });
}

void prepare_editor(App& app) {
    keep_editor_ready = true;
    if (!app.desktop || editor_window_starting.exchange(true))
        return;
    if (auto made = create_editor_window(app, false); !made)
        log_text("editor window: " + made.error());
    editor_window_starting = false;
}

void end_editor_session_locked(AppState& state) {
    const std::optional<std::string> card = state.card_current;
    std::erase_if(state.open_snips, [&](const OpenSnip& snip) { return !card || snip.id != *card; });
    for (auto& snip : state.open_snips)
        snip.in_session = false;
    state.editor_current.reset();
}

} // namespace vexlo::app
