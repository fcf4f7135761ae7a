#pragma once
// Windows by label. Each window hosts one web view showing a page of the program's own
// origin. Every function here runs on the main thread (use MainThread::post/call elsewhere);
// an unknown label is a no-op or an error, never a crash.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"

namespace vexlo::platform::desktop {

// A picture a see-through window shows under its page, so the window shows it long before the
// page has loaded and drawn. Made on any thread (the conversion costs a pass over the pixels),
// then handed to windows::set_backdrop.
class Backdrop {
  public:
    // `rgba`: width × height × 4 bytes, rows top to bottom; alpha is ignored. `shade` (0 to 1)
    // is the alpha of black laid over it, as a page shades a picture with rgba(0, 0, 0, shade).
    static std::shared_ptr<const Backdrop> from_rgba(std::span<const std::uint8_t> rgba, int width,
                                                     int height, double shade = 0);
    const std::vector<std::uint8_t>& xrgb() const { return m_xrgb; }
    int width() const { return m_width; }
    int height() const { return m_height; }

  private:
    std::vector<std::uint8_t> m_xrgb; // 32-bit pixels as Cairo's RGB24 lays them out
    int m_width = 0, m_height = 0;
};

struct WindowOptions {
    std::string label;
    std::string page; // file of the page table, e.g. "bar.html"
    std::string title;
    int width = 800, height = 600;               // logical pixels
    std::optional<std::pair<int, int>> min_size; // logical pixels; resizable windows only
    std::optional<std::pair<int, int>> position; // physical pixels, top-left corner
    bool decorations = true;
    bool transparent = false;
    // The colour (0xRRGGBB) an opaque window shows until its page paints, in place of the web
    // view's white.
    std::optional<std::uint32_t> background;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool camera = false; // grant the page the camera (video only)
    // Mapped only once its page has drawn what it shows first (the page calls
    // vexlo.window.drawn()), so the window never shows empty or half drawn; a show asked for
    // before then waits for it. A page that hasn't said so within kDrawnWait is shown anyway,
    // and that is logged.
    bool show_when_drawn = false;
    // With `show_when_drawn`: while it waits for its page the window is mapped but see-through
    // (opacity 0) and lets the mouse through, since WebKit paints nothing for a view that isn't
    // mapped; so the first frame the user sees is the page's drawn one, not an empty window that
    // WebKit fills a few frames later. Needs a compositing manager; without one the window shows
    // as it maps.
    bool paint_unseen = false;
    // Shown in recordings and snapshots. Every other window of the program, and every popup of
    // any of them (tooltips, menus), is kept out of them from the moment it is realized.
    bool recorded = false;
};

// How long a window made with `show_when_drawn` waits for its page before it is shown anyway:
// long enough for a page on a very busy machine, short enough to tell a page that hung.
inline constexpr auto kDrawnWait = std::chrono::seconds(20);

// Drawn: its page has said it drew what it shows first (vexlo.window.drawn()), once a window.
enum class WindowEventKind { Moved, Resized, ScaleChanged, CloseRequested, Destroyed, Drawn };

struct WindowEvent {
    WindowEventKind kind;
    int x = 0, y = 0;          // Moved: top-left corner, physical pixels
    int width = 0, height = 0; // Resized: physical pixels
    double scale = 1.0;        // ScaleChanged
};

using WindowEventHandler = std::function<void(const std::string& label, const WindowEvent&)>;

namespace windows {

// Creates the window and loads its page. Fails when the label is taken or GTK refuses.
[[nodiscard]] Result<void> create(const WindowOptions& options);
bool exists(const std::string& label);
std::vector<std::string> labels();

void show(const std::string& label);
// A hidden (or unseen) window made with `show_when_drawn` waits once more for its page to say it
// has drawn before it next shows: the page is loading something new, and the window shows with it.
void draw_before_show(const std::string& label);
void hide(const std::string& label);
void focus(const std::string& label);
// Takes a minimized window out of the minimized state.
void restore(const std::string& label);
void destroy(const std::string& label);
// Asks the window to close as the user's close button would: a page that listens for close
// requests gets the event instead.
void close(const std::string& label);
void set_title(const std::string& label, const std::string& title);
void set_position(const std::string& label, int x, int y);      // physical pixels
void set_size(const std::string& label, int width, int height); // logical pixels
// On: kept above ordinary windows and raised above the other always-on-top ones now.
void set_always_on_top(const std::string& label, bool on);
// Click-through: the whole window lets the mouse pass to what lies below.
void set_click_through(const std::string& label, bool on);
// Draws `backdrop` under the page from the window's next frame on, at its top-left corner, one
// picture pixel per physical pixel (see-through windows); none takes it away again. At scale 1
// it is the X window's background too, so a window shown after it shows it as it maps.
void set_backdrop(const std::string& label, std::shared_ptr<const Backdrop> backdrop);
// For a page kept loaded between uses, whose web view must not show one use's picture in the
// next. hide_when_drawn: the window lets the mouse through now and hides once its page next says
// it has drawn (what it shows between uses, at best nothing), or after `limit`; from then until
// its page next says it has drawn again (what it shows for the next use), the window shows its
// backdrop alone over whatever its web view shows.
void hide_when_drawn(const std::string& label, std::chrono::milliseconds limit);
// A window covered since hide_when_drawn shows its backdrop alone until its web view shows `rgb`
// (0xRRGGBB) along the first `width` pixels of its top row, which its page puts there (one pixel
// from each of its layers) with what it draws for this use: WebKit hands a drawn frame to the
// window later than the page hears it is drawn (much later on a busy machine), and one layer's
// before another's, so until then the web view may still show some of the last use. Its page
// saying it has drawn no longer uncovers it, but for kMarkWait after that, for a page that never
// puts it. Those pixels show the backdrop. A window that isn't covered shows as it would.
void uncover_on_mark(const std::string& label, std::uint32_t rgb, int width);
inline constexpr auto kMarkWait = std::chrono::seconds(5);
// Only these rectangles (window-relative, physical pixels) take the mouse.
void set_input_rects(const std::string& label, const std::vector<Rect>& rects);

std::optional<Rect> outer_rect(const std::string& label); // physical pixels
double scale_factor(const std::string& label);            // 1.0 for an unknown label
std::optional<std::uint64_t> x11_id(const std::string& label);
// Shown: mapped and not waiting for its page, unseen.
bool visible(const std::string& label);

// One handler per label, replacing any earlier one; it is dropped when the window is destroyed.
void on_event(const std::string& label, WindowEventHandler handler);

} // namespace windows

} // namespace vexlo::platform::desktop
