#pragma once
// Internal to the desktop layer: the live windows and the shared web context. Main thread only.
#include <atomic>
#include <cstdint>
#include <gtk/gtk.h>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

#include "platform/desktop/application.hpp"
#include "platform/desktop/local_files.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::platform::desktop::detail {

struct WindowEntry {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowEventHandler handler;
    bool page_handles_close = false; // the page asked to hear close requests
    bool closing = false;            // a close request is being handled by the page
    int x = INT32_MIN, y = INT32_MIN, width = 0, height = 0;
    double scale = 1.0;
    // Where the window was put or moved last (physical pixels), which show() puts it back to.
    std::optional<std::pair<int, int>> place;
    // The page's last press and release of the first button as GTK saw them (root coordinates).
    // A drag starts from the press even when the page asks for it after the button went up.
    struct Button {
        int x = 0, y = 0;
    };
    std::optional<Button> press;
    std::optional<Button> release; // only one that came after `press`
    // Where the pointer went from that press to its release, in the view's own coordinates, as
    // GTK saw every move. WebKit folds the moves that come while its page is busy into one, so a
    // page that follows the pointer's path asks for it here.
    std::vector<std::pair<double, double>> path;
    // The page's drawn() calls while it is mapped unseen (paint_unseen): answered once it is seen.
    std::vector<Reply> seen_replies;
    // Windows made with `show_when_drawn`: shown only once the page said it has drawn.
    bool show_when_drawn = false;
    bool drawn = false;         // the page said so
    bool show_pending = false;  // show() was asked for before that
    bool focus_pending = false; // and focus() too: given with the show
    bool paint_unseen = false;  // mapped see-through while it waits (WindowOptions)
    bool unseen = false;        // mapped so now
    unsigned view_paints = 0;   // paints of its web view (paint_unseen windows)
    guint drawn_wait = 0;       // the source that shows it anyway after kDrawnWait
    guint hide_wait = 0;        // hide_when_drawn: the source that hides it anyway
    // uncover_on_mark: the colour its web view shows along its top row once it draws what the
    // window may show, and the source that uncovers it anyway.
    std::optional<std::uint32_t> mark;
    guint mark_wait = 0;
    int mark_width = 0; // pixels of the top row its page puts marks on, which the window never shows
};

// Label → entry. Entries are removed when their window is destroyed.
std::map<std::string, WindowEntry>& windows();
WindowEntry* find(const std::string& label);
WindowEntry* find(WebKitWebView* view);
void notify(WindowEntry& entry, const WindowEvent& event);

// Set up once by AppBuilder::build, but for web_context.
struct Shared {
    Application* app = nullptr;
    WebKitWebContext* web_context = nullptr;
    CommandHandler handler;
    std::string csp;  // the full policy header
    LocalFiles files; // what pages may show from disk
    // Set once the X server went away: the main loop is stopped for good and GTK is left alone.
    std::atomic<bool> display_gone{false};
};
Shared& shared();

// The web context every window's page runs in, made with the first window: making it starts the
// network process and sets up the graphics display, which on a busy machine takes a second or
// more that start-up needn't wait for.
WebKitWebContext* web_context();

// Gives the windows the program's picture, once; called as the first page has begun to load:
// drawing the picture is the process's first use of the fonts, which the web process's start need
// not wait for.
void set_window_icon();

// From now on every window the process realizes is kept out of captures, unless it was made by
// windows::create with `recorded` set. Once, after GTK is initialised.
void keep_windows_out_of_captures();

// Registers the vexlo:// scheme on the shared web context.
void register_scheme(WebKitWebContext* context);

// The page of `entry` has drawn: a show that waited for it happens now.
void page_drawn(WindowEntry& entry);
// Hides a window that hide_when_drawn was asked of, covered until its page next draws.
void hide_covered(WindowEntry& entry);
// Its web view shows from its next frame on.
void uncover(WindowEntry& entry);
// What its page saying it has drawn does to a window's cover (hide_when_drawn, uncover_on_mark).
void cover_on_drawn(WindowEntry& entry);

// Runs a page's JavaScript `window.__vexloEvent(name, payload)` in one web view.
void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_json);

} // namespace vexlo::platform::desktop::detail
