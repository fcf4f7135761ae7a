/*
 * Answers questions about other programs' windows: which there are, what each is called, where it
 * lies, who owns it, what state it is in and what its icon is. Functions taking a 64-bit id go
 * through reach() to the calling thread's connection, and several then call the overload that
 * takes the display. Those windows can vanish between two requests, so a failed read comes back as
 * an empty value or a false flag. window_icon picks an icon and draw_icon scales it;
 * marked_no_capture sends its requests through XCB to have many under way at once.
 */
#include "platform/x11/windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <xcb/xcb.h>

#include "base/utf8.hpp"
#include "platform/x11/connection_queries.hpp"

namespace vexlo::platform::x11 {

namespace {

constexpr unsigned long all_desktops = 0xFFFFFFFF;

std::optional<unsigned long> first_long(Display* d, Window w, const char* property, Atom type) {
    auto items = long_property(d, w, atom(d, property), type, 1);
    if (!items || items->empty())
        return std::nullopt;
    return items->front();
}

// A window manager that ended leaves its lists on the root window, naming windows of long ago.
// They count only while the manager's check window is there and names itself back.
bool window_manager_running(Display* d, Window root) {
    auto check = first_long(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || *check == 0)
        return false;
    // The id on the root may be stale and name no window, so an error is expected. A missing
    // answer also compares unequal, as check holds a value here.
    ErrorTrap trap(d);
    auto self = first_long(d, static_cast<Window>(*check), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !trap.failed() && self == check;
}

bool has_atom(const std::vector<unsigned long>& list, Atom value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<std::array<long, 4>> extents(Display* d, Window w, const char* property) {
    auto items = long_property(d, w, atom(d, property), XA_CARDINAL, 4);
    if (!items || items->size() != 4)
        return std::nullopt;
    std::array<long, 4> out{}; // left, right, top, bottom
    // Capped so that the casts to int and the sums in frame_bounds stay in range, whatever the
    // other program wrote.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<long>(std::min<unsigned long>((*items)[i], 1 << 16));
    return out;
}

// The calling thread's connection and `id` as a window; none without a display, or for an id
// that can't name a window (X ids are 32-bit).
struct Reached {
    Display* d;
    Window w;
};
std::optional<Reached> reach(std::uint64_t id) {
    // A wider id would be cut to 32 bits in the request: 0x100000001 would be taken for window 1.
    if (id == 0 || id > 0xFFFFFFFFu)
        return std::nullopt;
    Display* d = thread_display();
    if (!d)
        return std::nullopt;
    return Reached{d, static_cast<Window>(id)};
}

std::optional<std::string> window_title(Display* d, Window w) {
    if (auto name = byte_property(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING")))
        return name;
    ErrorTrap trap(d);
    XTextProperty text{};
    if (!XGetWMName(d, w, &text) || trap.failed() || !text.value) {
        if (text.value)
            XFree(text.value);
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (text.encoding == atom(d, "UTF8_STRING") && text.format == 8) {
        out.emplace(reinterpret_cast<const char*>(text.value), text.nitems);
    } else {
        char** list = nullptr;
        int count = 0;
        // A positive result is the number of characters that couldn't be converted, still with a
        // usable list; errors are negative.
        if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
            out.emplace(count > 0 && list[0] ? list[0] : "");
            XFreeStringList(list);
        }
    }
    XFree(text.value);
    return out;
}

} // namespace

std::vector<std::uint64_t> client_windows() {
    Display* d = thread_display();
    if (!d)
        return {};
    Window root = DefaultRootWindow(d);
    // The property runs from bottom to top, hence the reverse iterators: A, B, C with C uppermost
    // comes out as C, B, A. XQueryTree below has the same order and is reversed too.
    if (auto stacking = window_manager_running(d, root)
                            ? long_property(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW)
                            : std::nullopt)
        return std::vector<std::uint64_t>(stacking->rbegin(), stacking->rend());
    ErrorTrap trap(d);
    Window root_out = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<std::uint64_t> out;
    if (XQueryTree(d, root, &root_out, &parent, &children, &count) && children) {
        out.assign(children, children + count);
        std::reverse(out.begin(), out.end());
    }
    if (children)
        XFree(children);
    return out;
}

bool window_exists(Display* d, Window w) {
    if (w == 0)
        return false;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && !trap.failed();
}

bool viewable(Display* d, Window w) {
    ErrorTrap trap(d);
    XWindowAttributes a{};
    const bool known = XGetWindowAttributes(d, w, &a) != 0;
    return !trap.failed() && known && a.map_state == IsViewable;
}

bool window_exists(std::uint64_t window) {
    auto reached = reach(window);
    return reached && window_exists(reached->d, reached->w);
}

std::optional<std::string> window_title(std::uint64_t window) {
    auto reached = reach(window);
    return reached ? window_title(reached->d, reached->w) : std::nullopt;
}

std::optional<Rect> frame_bounds(Display* d, Window w) {
    ErrorTrap trap(d);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || trap.failed())
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which can be a window manager's
    // frame, so the origin is translated to root pixels.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child) || trap.failed())
        return std::nullopt;
    Rect b{x, y, x + a.width, y + a.height};
    if (auto frame = extents(d, w, "_NET_FRAME_EXTENTS")) {
        b.left -= static_cast<int>((*frame)[0]);
        b.right += static_cast<int>((*frame)[1]);
        b.top -= static_cast<int>((*frame)[2]);
        b.bottom += static_cast<int>((*frame)[3]);
    }
    if (auto shadow = extents(d, w, "_GTK_FRAME_EXTENTS")) {
        b.left += static_cast<int>((*shadow)[0]);
        b.right -= static_cast<int>((*shadow)[1]);
        b.top += static_cast<int>((*shadow)[2]);
        b.bottom -= static_cast<int>((*shadow)[3]);
    }
    // A shadow wider than the window would turn the box inside out: a window at 0, 40 wide with 26
    // on both sides, gives left 26 and right 14, and right is raised to 26.
    if (b.right < b.left)
        b.right = b.left;
    if (b.bottom < b.top)
        b.bottom = b.top;
    return b;
}

std::optional<Rect> frame_bounds(std::uint64_t window) {
    auto reached = reach(window);
    return reached ? frame_bounds(reached->d, reached->w) : std::nullopt;
}

std::optional<std::uint32_t> window_pid(std::uint64_t window) {
    auto reached = reach(window);
    if (!reached)
        return std::nullopt;
    auto [d, w] = *reached;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The query for pids needs X-Resource 1.2 (1 × 100 + 2 = 102). It goes first because the
    // server finds the pid itself, while _NET_WM_PID is whatever the client wrote.
    if (XResQueryExtension(d, &event_base, &error_base) && XResQueryVersion(d, &major, &minor) &&
        major * 100 + minor >= 102) {
        ErrorTrap trap(d);
        XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* ids = nullptr;
        std::optional<std::uint32_t> pid;
        if (XResQueryClientIds(d, 1, &spec, &count, &ids) == Success && !trap.failed()) {
            for (long i = 0; i < count && !pid; ++i) {
                // Entries that hold no pid give -1, so the loop goes on to the first positive one.
                pid_t value = XResGetClientPid(&ids[i]);
                if (value > 0)
                    pid = static_cast<std::uint32_t>(value);
            }
        }
        if (ids)
            XResClientIdsDestroy(count, ids);
        if (pid)
            return pid;
    }
    if (auto pid = first_long(d, w, "_NET_WM_PID", XA_CARDINAL))
        return static_cast<std::uint32_t>(*pid);
    return std::nullopt;
}

WindowFlags window_flags(std::uint64_t window) {
    WindowFlags f;
    auto reached = reach(window);
    if (!reached)
        return f;
    auto [d, w] = *reached;
    {
        ErrorTrap trap(d);
        XWindowAttributes a;
        // A window that can't be read leaves all flags false; below, a missing property just
        // leaves its own flags as they are.
        if (!XGetWindowAttributes(d, w, &a) || trap.failed())
            return f;
        f.viewable = a.map_state == IsViewable;
        f.tool = a.override_redirect;
    }
    if (auto state = long_property(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM)) {
        f.minimized = has_atom(*state, atom(d, "_NET_WM_STATE_HIDDEN"));
        f.maximized = has_atom(*state, atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
                      has_atom(*state, atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ"));
        f.tool = f.tool || has_atom(*state, atom(d, "_NET_WM_STATE_SKIP_TASKBAR"));
    }
    // ICCCM gives this property a type of the same name, so one atom serves as both.
    Atom wm_state = atom(d, "WM_STATE");
    if (auto state = long_property(d, w, wm_state, wm_state, 2); state && !state->empty())
        f.minimized = f.minimized || state->front() == IconicState;
    // The types are listed in order of preference, so the first decides. A desktop or dock window
    // is in the list below too and so gets tool as well as its own flag.
    if (auto types = long_property(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM); types && !types->empty()) {
        static constexpr const char* not_own_window[] = {
            "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
            "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
            "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
            "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
            "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
            "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND"};
        for (const char* type : not_own_window)
            f.tool = f.tool || types->front() == atom(d, type);
        f.desktop = types->front() == atom(d, "_NET_WM_WINDOW_TYPE_DESKTOP");
        f.dock = types->front() == atom(d, "_NET_WM_WINDOW_TYPE_DOCK");
    }
    auto desktop = first_long(d, w, "_NET_WM_DESKTOP", XA_CARDINAL);
    auto current = first_long(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // False unless both numbers are known. With desktop 0 shown, a window on 2 is elsewhere, while
    // 0xFFFFFFFF means all desktops and never is.
    f.other_desktop = desktop && current && *desktop != all_desktops && *desktop != *current;
    return f;
}

bool is_title_text(std::string_view title) {
    return is_utf8(title) && title.find('\0') == std::string_view::npos;
}

std::string title_text(std::string_view title) {
    std::string out;
    // Going byte by byte works because a zero byte never occurs inside a longer UTF-8 sequence: a,
    // NUL, b becomes a, U+FFFD, b.
    for (char c : utf8_lossy(title))
        out += c == '\0' ? std::string_view("\uFFFD") : std::string_view(&c, 1);
    return out;
}

std::string program_title(std::string_view file_name) {
    // Without a dot rfind gives npos and min keeps the whole name. In the end my.app.bin gives
    // My.app, while .tool leaves nothing before its dot and gives an empty title.
    std::string_view stem = file_name.substr(0, std::min(file_name.size(), file_name.rfind('.')));
    if (stem.empty() || !is_utf8(stem))
        return {};
    const char* second = g_utf8_next_char(stem.data());
    // The first character may take several bytes, 2 in état; the bytes after it are appended
    // unchanged.
    auto first_bytes = static_cast<gssize>(second - stem.data());
    gchar* upper = g_utf8_strup(stem.data(), first_bytes); // full case mapping: "ß" gives "SS"
    std::string out = upper ? upper : "";
    g_free(upper);
    out.append(stem.substr(static_cast<std::size_t>(first_bytes)));
    return out;
}

std::string program_name(std::uint32_t pid) {
    std::error_code ec;
    auto exe =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec)
        return {};
    return program_title(exe.filename().string());
}

// argb must hold width × height values, one pixel per unsigned long in its low 32 bits. The result
// is 32 × 32 × 4 bytes whatever the input, and all zero for an empty icon.
std::vector<std::uint8_t> draw_icon(const unsigned long* argb, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(icon_side * icon_side * 4, 0);
    if (width == 0 || height == 0)
        return out;
    // An icon whose alpha is 0 throughout was made without alpha: its colours are drawn as they
    // are, alpha left at 0 (the list then shows it opaque).
    bool no_alpha = true;
    for (std::size_t i = 0; i < std::size_t{width} * height && no_alpha; ++i)
        no_alpha = (argb[i] & 0xFF000000ul) == 0;
    // Each target pixel averages the source pixels it covers (one pixel when enlarging), in
    // premultiplied colour so transparent pixels add no colour.
    for (std::uint32_t ty = 0; ty < icon_side; ++ty) {
        // For a height of 48, row 1 covers source rows 1 and 2 (48 / 32 = 1 to 96 / 32 = 3, end
        // excluded). For 16, row 4 gives 2 to 2, which max widens to one row.
        std::uint32_t y0 = ty * height / icon_side, y1 = std::max(y0 + 1, (ty + 1) * height / icon_side);
        for (std::uint32_t tx = 0; tx < icon_side; ++tx) {
            std::uint32_t x0 = tx * width / icon_side, x1 = std::max(x0 + 1, (tx + 1) * width / icon_side);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint32_t y = y0; y < y1; ++y) {
                for (std::uint32_t x = x0; x < x1; ++x) {
                    auto p = static_cast<std::uint32_t>(argb[std::size_t{y} * width + x]);
                    std::uint32_t a = no_alpha ? 255 : p >> 24;
                    // Adding 127 rounds to nearest: 200 at alpha 128 gives (25,600 + 127) / 255 =
                    // 100. Without alpha the weight of 255 leaves the colour unchanged.
                    sum[0] += ((p & 0xFF) * a + 127) / 255;
                    sum[1] += (((p >> 8) & 0xFF) * a + 127) / 255;
                    sum[2] += (((p >> 16) & 0xFF) * a + 127) / 255;
                    sum[3] += no_alpha ? 0 : a;
                }
            }
            // At least 1, since both ranges hold a pixel. Adding half of n rounds the average: a
            // sum of 10 over 4 pixels gives 3. The sums are at most 255 × n, so the result fits a
            // byte.
            std::uint64_t n = std::uint64_t{x1 - x0} * (y1 - y0);
            std::uint8_t* px = &out[(std::size_t{ty} * icon_side + tx) * 4];
            for (int c = 0; c < 4; ++c)
                px[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> window_icon(std::uint64_t window) {
    auto reached = reach(window);
    if (!reached)
        return std::nullopt;
    auto [d, w] = *reached;
    auto data = long_property(d, w, atom(d, "_NET_WM_ICON"), XA_CARDINAL);
    if (!data)
        return std::nullopt;
    // The property holds icons one after another: width, height, then width × height pixels.
    // Take the smallest at least 32 × 32, else the largest.
    const unsigned long* best = nullptr;
    std::uint32_t best_w = 0, best_h = 0;
    std::size_t at = 0;
    // The position never passes the end, because an icon is stepped over only after its pixels
    // were found to fit, so the subtraction can't wrap.
    while (data->size() - at >= 2) {
        std::uint64_t w_px = (*data)[at], h_px = (*data)[at + 1];
        std::uint64_t pixels = w_px * h_px;
        // The limit of 32,768 a side rules out a product that wrapped and keeps draw_icon's 32-bit
        // products in range. A bad entry ends the walk, with the best icon so far kept.
        if (w_px == 0 || h_px == 0 || w_px > 1 << 15 || h_px > 1 << 15 || pixels > data->size() - at - 2)
            break;
        bool big_enough = w_px >= icon_side && h_px >= icon_side;
        bool best_big = best_w >= icon_side && best_h >= icon_side;
        // Sides of 16, 48, 128 and 24 in turn: 16 is taken as the first, 48 as the first big
        // enough, 128 is larger than needed and 24 too small, so 48 stays. With 16 and 24 alone,
        // 24 wins.
        bool better = !best || (big_enough && (!best_big || pixels < std::uint64_t{best_w} * best_h)) ||
                      (!big_enough && !best_big && pixels > std::uint64_t{best_w} * best_h);
        if (better) {
            best = data->data() + at + 2;
            best_w = static_cast<std::uint32_t>(w_px);
            best_h = static_cast<std::uint32_t>(h_px);
        }
        at += 2 + static_cast<std::size_t>(pixels);
    }
    if (!best)
        return std::nullopt;
    return draw_icon(best, best_w, best_h);
}

std::optional<Window> top_level_of(Display* d, Window w) {
    Window root = DefaultRootWindow(d);
    ErrorTrap trap(d);
    // The tree can change between the requests, so the climb is bounded at 64 steps instead of
    // relying on reaching the root.
    for (int depth = 0; depth < 64 && w != 0; ++depth) {
        Window root_out = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root_out, &parent, &children, &count) || trap.failed())
            return std::nullopt;
        if (children)
            XFree(children);
        // A window already directly under the root is returned as it is. The root has no parent,
        // so it falls to the next test and gives none.
        if (parent == root)
            return w;
        if (w == root)
            return std::nullopt;
        w = parent;
    }
    return std::nullopt;
}

std::vector<bool> marked_no_capture(Display* d, std::span<const Window> tops) {
    std::vector<bool> marked(tops.size(), false);
    if (tops.empty())
        return marked;
    // Every window of a level is asked at once, so the answer takes a few round trips however
    // many windows there are: under a window manager that is a frame, its decorations and the
    // client, for each top-level window.
    xcb_connection_t* c = XGetXCBConnection(d);
    const auto mark = static_cast<xcb_atom_t>(atom(d, no_capture_property));
    struct Asked {
        xcb_window_t window;
        std::size_t top; // index in `tops`
    };
    std::vector<Asked> level;
    for (std::size_t i = 0; i < tops.size(); ++i)
        level.push_back({static_cast<xcb_window_t>(tops[i]), i});
    // The top itself, then the client inside its frame (one or two levels down).
    constexpr int deepest = 2;
    for (int depth = 0; depth <= deepest && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> properties;
        std::vector<xcb_query_tree_cookie_t> trees;
        // All requests of a level go out before a reply is read. Through XCB an error comes back
        // with its reply instead of reaching Xlib's handler.
        for (const Asked& a : level) {
            properties.push_back(xcb_get_property(c, 0, a.window, mark, XCB_ATOM_CARDINAL, 0, 1));
            // Nothing is asked below the last level; trees stays empty there, and so does next,
            // which ends the loop.
            if (depth < deepest)
                trees.push_back(xcb_query_tree(c, a.window));
        }
        for (std::size_t k = 0; k < level.size(); ++k) {
            xcb_generic_error_t* error = nullptr; // a window that went away answers with an error
            xcb_get_property_reply_t* reply = xcb_get_property_reply(c, properties[k], &error);
            // The property's value isn't looked at: being a 32-bit CARDINAL is enough, even with 0
            // in it.
            if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32)
                marked[level[k].top] = true;
            std::free(reply);
            std::free(error);
        }
        std::vector<Asked> next;
        for (std::size_t k = 0; k < trees.size(); ++k) {
            xcb_generic_error_t* error = nullptr;
            // Collected even for a top already marked, as XCB would otherwise keep the reply; its
            // children are just not followed.
            xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, trees[k], &error);
            if (reply && !marked[level[k].top]) {
                const xcb_window_t* children = xcb_query_tree_children(reply);
                const int count = xcb_query_tree_children_length(reply);
                for (int i = 0; i < count; ++i)
                    next.push_back({children[i], level[k].top});
            }
            std::free(reply);
            std::free(error);
        }
        level = std::move(next);
    }
    return marked;
}

bool marked_no_capture(Display* d, Window top) {
    return marked_no_capture(d, std::span<const Window>(&top, 1)).front();
}

} // namespace vexlo::platform::x11
