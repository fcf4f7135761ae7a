// A window for capture tests: a given title, place and size, a solid colour, a moving pattern
// or lines of text that change once a second (a terminal printing the time), optionally an icon
// and the mark that keeps it out of captures. Prints its window id once it is shown, then runs
// until killed.
//
//     vexlo_test_window --title "Big" --geometry 300x200+10+20 --color ff0000 [--moving | --ticking]
//                       [--no-capture] [--icon half|clear] [--override] [--clear-rim N]
//                       [--stripe TOP:HEIGHT] [--lines] [--dock-bottom | --dock] [--tray] [--clicks]
//
// --stripe draws rows TOP to TOP+HEIGHT-1 across the window white and black in turn, four times a
// second, and nothing else: a few rows of a still window that change.
// --lines draws, over the colour, black lines one pixel wide down every fourth column and across
// every fourth row (the first ones at 0), all the way to the window's last column and row.
// --dock-bottom makes it a panel along the screen's bottom edge that reserves its own height
// there, as a desktop's panel does (a window manager then leaves that strip out of the work area).
// --dock makes it a dock window that reserves nothing, as a standalone tray is by default.
// --tray makes it the system tray: the owner of the screen's _NET_SYSTEM_TRAY_S<n> selection.
// --clicks prints "click X Y" (root pixels) for each press of a mouse button on it.
// --clear-rim N makes a window with alpha (depth 32) whose outer N pixels are fully transparent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string title = "Vexlo test window";
    int x = 0, y = 0;
    unsigned w = 300, h = 200;
    unsigned long color = 0x808080;
    bool moving = false, ticking = false, no_capture = false, override_redirect = false, lines = false,
         dock_bottom = false, dock = false, tray = false, clicks = false;
    int clear_rim = -1; // none: an ordinary opaque window
    int stripe_top = 0, stripe_height = 0;
    std::string icon;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--title")
            o.title = next();
        else if (a == "--geometry")
            std::sscanf(next().c_str(), "%ux%u+%d+%d", &o.w, &o.h, &o.x, &o.y);
        else if (a == "--color")
            o.color = std::strtoul(next().c_str(), nullptr, 16);
        else if (a == "--moving")
            o.moving = true;
        else if (a == "--ticking")
            o.ticking = true;
        else if (a == "--no-capture")
            o.no_capture = true;
        else if (a == "--override")
            o.override_redirect = true;
        else if (a == "--icon")
            o.icon = next();
        else if (a == "--clear-rim")
            o.clear_rim = std::atoi(next().c_str());
        else if (a == "--lines")
            o.lines = true;
        else if (a == "--dock-bottom")
            o.dock_bottom = true;
        else if (a == "--dock")
            o.dock = true;
        else if (a == "--tray")
            o.tray = true;
        else if (a == "--clicks")
            o.clicks = true;
        else if (a == "--stripe")
            std::sscanf(next().c_str(), "%d:%d", &o.stripe_top, &o.stripe_height);
    }
    return o;
}

// 32 × 32: "half" has its first pixel at alpha 128 (red 200, green 100, blue 50), the rest opaque
// blue; "clear" has every alpha at 0.
std::vector<long> icon_data(const std::string& kind) {
    std::vector<long> data{32, 32};
    for (int i = 0; i < 32 * 32; ++i) {
        unsigned long p = kind == "clear" ? 0x00336699ul : 0xFF0000FFul;
        if (kind == "half" && i == 0)
            p = 0x80C86432ul;
        data.push_back(static_cast<long>(p));
    }
    return data;
}

// Waits (up to a minute, which only a hang takes) until the screen, as composed, shows the
// window's colour at a point its drawing never covers with anything else: a new window is on
// top, so the point is its own.
void wait_on_screen(Display* d, Window w, const Options& o) {
    XSync(d, False);
    int x = static_cast<int>(o.w) / 2, y = static_cast<int>(o.h) / 2;
    if (o.ticking) // its lines of text start at the top left
        x = static_cast<int>(o.w) - 1, y = static_cast<int>(o.h) - 1;
    if (o.lines) // between the lines
        x |= 1, y |= 1;
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (XImage* image = XGetImage(d, DefaultRootWindow(d), root_x, root_y, 1, 1, AllPlanes, ZPixmap)) {
            unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
            XDestroyImage(image);
            if (pixel == (o.color & 0xFFFFFF) || (o.moving && pixel == 0xFFFFFF))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = o.color;
    attributes.override_redirect = o.override_redirect;
    unsigned long mask = CWBackPixel | CWOverrideRedirect;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    XVisualInfo argb{};
    if (o.clear_rim >= 0 && XMatchVisualInfo(d, screen, 32, TrueColor, &argb)) {
        depth = 32;
        visual = argb.visual;
        attributes.colormap = XCreateColormap(d, RootWindow(d, screen), visual, AllocNone);
        attributes.background_pixel = 0; // transparent
        attributes.border_pixel = 0;
        mask |= CWColormap | CWBorderPixel;
    }
    Window w = XCreateWindow(d, RootWindow(d, screen), o.x, o.y, o.w, o.h, 0, depth, InputOutput, visual,
                             mask, &attributes);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
    XStoreName(d, w, o.title.c_str());
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | USSize;
    hints.x = o.x, hints.y = o.y;
    XSetWMNormalHints(d, w, &hints);
    if (o.no_capture) {
        long on = 1;
        XChangeProperty(d, w, XInternAtom(d, "_VEXLO_NO_CAPTURE", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&on), 1);
    }
    if (!o.icon.empty()) {
        auto icon = icon_data(o.icon);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    }
    if (o.dock_bottom || o.dock) {
        Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&dock), 1);
    }
    if (o.dock_bottom) {
        // left, right, top, bottom, then the start and end of each edge's strip
        long strut[12] = {0, 0, 0,   static_cast<long>(o.h),          0, 0, 0, 0,
                          0, 0, o.x, o.x + static_cast<long>(o.w) - 1};
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(strut), 4);
    }
    if (o.tray) {
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        XSetSelectionOwner(d, XInternAtom(d, selection.c_str(), False), w, CurrentTime);
    }
    XSelectInput(d, w, StructureNotifyMask | ExposureMask | (o.clicks ? ButtonPressMask : 0));
    // A window manager busy with a change of the screens (openbox right after its start or an
    // xrandr monitor change) may drop a map request: it is asked again until the window maps.
    for (bool mapped = false; !mapped;) {
        XMapWindow(d, w);
        XFlush(d);
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
             !mapped && std::chrono::steady_clock::now() < until;) {
            if (XPending(d) == 0) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            mapped = e.type == MapNotify;
        }
    }
    XMoveWindow(d, w, o.x, o.y); // a window manager may have placed it elsewhere
    XSync(d, False);
    GC gc = XCreateGC(d, w, 0, nullptr);
    bool announced = false;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    std::time_t shown_second = 0;
    bool stripe_white = false;
    XClearWindow(d, w);
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ButtonPress && o.clicks) {
                std::printf("click %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
                std::fflush(stdout);
            }
        }
        if (o.moving) {
            // A white bar 40 px wide crossing the window at 600 px a second, on the colour.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            start)
                          .count();
            int bar = static_cast<int>(ms * 600 / 1000 % (o.w + 40)) - 40;
            XSetForeground(d, gc, o.color);
            XFillRectangle(d, w, gc, 0, 0, o.w, o.h);
            XSetForeground(d, gc, 0xFFFFFF);
            XFillRectangle(d, w, gc, bar, 0, 40, o.h);
        } else if (o.stripe_height > 0) {
            stripe_white = !stripe_white;
            XSetForeground(d, gc, stripe_white ? 0xFFFFFF : 0x000000);
            XFillRectangle(d, w, gc, 0, o.stripe_top, o.w, static_cast<unsigned>(o.stripe_height));
        } else if (o.ticking) {
            // Drawn only when the second changes: otherwise the window stays as it is.
            std::time_t now = std::time(nullptr);
            if (now != shown_second) {
                shown_second = now;
                char text[64];
                std::strftime(text, sizeof text, "$ date  %H:%M:%S", std::localtime(&now));
                lines.push_back(text);
                int rows = std::max(1, static_cast<int>(o.h) / 16);
                if (static_cast<int>(lines.size()) > rows)
                    lines.erase(lines.begin());
                XClearWindow(d, w);
                XSetForeground(d, gc, 0xFFFFFF);
                for (std::size_t i = 0; i < lines.size(); ++i)
                    XDrawString(d, w, gc, 8, 14 + 16 * static_cast<int>(i), lines[i].c_str(),
                                static_cast<int>(lines[i].size()));
            }
        } else if (o.lines) {
            // Drawn once: redrawn, a capture could catch it cleared.
            if (!announced) {
                XClearWindow(d, w);
                XSetForeground(d, gc, 0x000000);
                for (int x = 0; x < static_cast<int>(o.w); x += 4)
                    XDrawLine(d, w, gc, x, 0, x, static_cast<int>(o.h) - 1);
                for (int y = 0; y < static_cast<int>(o.h); y += 4)
                    XDrawLine(d, w, gc, 0, y, static_cast<int>(o.w) - 1, y);
            }
        } else {
            XClearWindow(d, w);
            if (o.clear_rim >= 0) {
                XSetForeground(d, gc, 0xFF000000ul | o.color);
                XFillRectangle(d, w, gc, o.clear_rim, o.clear_rim, o.w - 2u * unsigned(o.clear_rim),
                               o.h - 2u * unsigned(o.clear_rim));
            }
        }
        XFlush(d);
        if (!announced) {
            // The id goes out once the screen shows the window's first picture, so a test
            // reading the screen right after finds it there.
            wait_on_screen(d, w, o);
            std::printf("%lu\n", w);
            std::fflush(stdout);
            announced = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(o.moving              ? 16
                                                              : o.ticking           ? 50
                                                              : o.stripe_height > 0 ? 250
                                                                                    : 200));
    }
}
