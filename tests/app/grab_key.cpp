// Another program holding key combinations: grabs each "<modifier mask> <keysym name>" pair
// given on the command line on the root window, prints "ready" and keeps them until its
// standard input closes.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    Window root = DefaultRootWindow(display);
    for (int i = 1; i + 1 < argc; i += 2) {
        auto mask = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 0));
        KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[i + 1]));
        XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    std::puts("ready");
    std::fflush(stdout);
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
