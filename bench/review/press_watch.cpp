// Presses a key and times how long the screen takes to show something else in a rectangle.
//
//     vexlo_bench_press_watch <x> <y> <width> <height> <key> [limit ms]
//
// With the key "none" nothing is pressed: it times the next change from its start.
// Takes the rectangle's pixels (the root window's, so what the compositor put on the screen),
// presses and releases the key (XTest, to the window with the focus), then looks at the
// rectangle every few milliseconds. Prints the ms from the press to the first look that differs
// in more than a few pixels, or "none" when nothing changed within the limit (default 20 s).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint32_t> pixels(Display* d, int x, int y, int w, int h) {
    std::vector<std::uint32_t> out;
    if (XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap)) {
        out.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFFu);
        XDestroyImage(image);
    }
    return out;
}

// Pixels that differ by more than a little in a channel: a video's frames differ in many, the
// same frame drawn again in none.
std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int pa = static_cast<int>((a[i] >> shift) & 0xFF);
            const int pb = static_cast<int>((b[i] >> shift) & 0xFF);
            if (std::abs(pa - pb) > 24) {
                ++n;
                break;
            }
        }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s x y width height key [limit-ms]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const long limit_ms = argc > 6 ? std::atol(argv[6]) : 20000;
    Display* d = XOpenDisplay(nullptr);
    if (!d || w <= 0 || h <= 0)
        return 1;
    const bool press = std::string_view(argv[5]) != "none";
    const KeyCode key = press ? XKeysymToKeycode(d, XStringToKeysym(argv[5])) : 0;
    if (press && !key)
        return 1;
    const auto before = pixels(d, x, y, w, h);
    const std::size_t enough = std::max<std::size_t>(8, before.size() / 200);
    if (press) {
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XTestFakeKeyEvent(d, key, False, CurrentTime);
    }
    XSync(d, False);
    const auto pressed = Clock::now();
    for (;;) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        if (ms > static_cast<double>(limit_ms)) {
            std::puts("none");
            break;
        }
        if (differing(before, pixels(d, x, y, w, h)) >= enough) {
            std::printf("%.0f\n", ms);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    XCloseDisplay(d);
    return 0;
}
