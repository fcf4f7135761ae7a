/*
 * Connections are opened here and recorded in g_displays, and that set decides where an X error
 * goes. The process-wide error handler first offers an error to the trap on the calling thread,
 * then logs it if the connection is in the set, and otherwise passes it to the handler found at
 * installation. Broken connections are noted in g_lost, which the traps and the closer check
 * before they send anything. The atom and property readers at the end wrap their requests in an
 * ErrorTrap, so a window that is gone gives none.
 */
#include "platform/x11/display.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <set>

#include "base/log.hpp"

namespace vexlo::platform::x11 {

namespace {

// Counts the forks this process came out of as the child. A connection opened before a fork is
// the parent's: the child's requests would mix with the parent's on the one socket and break it
// for both, so a forked child opens its own.
std::atomic<unsigned> g_fork_count{0};

std::mutex g_displays_lock; // guards g_displays, g_lost and g_previous
std::set<Display*> g_displays;
std::set<Display*> g_lost; // connections that broke; never touched or freed again
XErrorHandler g_previous = nullptr;

// The first error of the innermost trap on this thread; -1 when no trap is active.
thread_local int t_trapped = -1;
// The connection the active trap belongs to; errors of other connections pass the trap by.
thread_local Display* t_trap_display = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    // Xlib calls this on the thread that reads the error, so thread-local trap state is enough.
    // Zero means nothing caught yet, so later errors don't overwrite the first.
    if (display == t_trap_display && t_trapped >= 0) {
        if (t_trapped == 0)
            t_trapped = event->error_code;
        return 0;
    }
    XErrorHandler previous = nullptr;
    {
        // Held for the lookup only: the previous handler and the logging run without the lock.
        std::scoped_lock hold(g_displays_lock);
        if (g_displays.count(display) == 0)
            previous = g_previous;
    }
    if (previous)
        return previous(display, event);
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    log_line("x11", "{} (request {}.{})", text, static_cast<int>(event->request_code),
             static_cast<int>(event->minor_code));
    return 0;
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork(nullptr, nullptr, [] { ++g_fork_count; });
        XErrorHandler old = XSetErrorHandler(on_x_error);
        std::scoped_lock hold(g_displays_lock);
        // Keeping our own handler as the previous one would make on_x_error call itself without
        // end.
        g_previous = old == on_x_error ? nullptr : old;
    });
}

// Xlib calls this on any connection that broke, then the connection's exit handler. Returning
// is safe only because every connection in the process has an exit handler of ours.
int on_io_error(Display* display) {
    std::scoped_lock hold(g_displays_lock);
    g_lost.insert(display);
    return 0;
}

// Empty, since on_io_error has already recorded the break; being installed is what matters, as it
// replaces Xlib's default exit handler, which ends the process.
void mark_lost(Display*, void*) {}

void (*g_on_main_lost)() = nullptr; // set once, before GDK's connection can break

// `tried` stays set after a failed opening, so a thread without a display doesn't try to connect
// again at each call.
struct ThreadConnection {
    DisplayPtr display;
    bool tried = false;
    unsigned forks = 0; // g_fork_count when it was opened
};
thread_local ThreadConnection t_connection;

} // namespace

void DisplayCloser::operator()(Display* display) const {
    {
        // The lock ends before XCloseDisplay, which syncs and may run on_x_error, and that takes
        // the same lock. A lost Display is leaked on purpose, so its address in g_lost can't come
        // back as a new connection's.
        std::scoped_lock hold(g_displays_lock);
        g_displays.erase(display);
        if (g_lost.count(display))
            return;
    }
    XCloseDisplay(display);
}

void survive_connection_loss(Display* display) {
    XSetIOErrorExitHandler(display, mark_lost, nullptr);
}

void watch_server_loss(Display* main, void (*on_lost)()) {
    XSetIOErrorHandler(on_io_error);
    // Set before the exit handler that calls it is installed.
    g_on_main_lost = on_lost;
    XSetIOErrorExitHandler(
        main, [](Display*, void*) { g_on_main_lost(); }, nullptr);
}

bool connection_lost(Display* display) {
    std::scoped_lock hold(g_displays_lock);
    return g_lost.count(display) > 0;
}

void init_threads() {
    if (!XInitThreads())
        log_text("x11: Xlib can't be made safe for threads");
}

Result<DisplayPtr> open_display() {
    install_handler();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return fail(fmt::format("Couldn't connect to the display {}.", name ? name : "(none)"));
    }
    survive_connection_loss(display);
    std::scoped_lock hold(g_displays_lock);
    g_displays.insert(display);
    return DisplayPtr(display);
}

Display* thread_display() {
    // A connection opened at fork count 0 is seen in a forked child as 0 against 1, so the child
    // drops it and opens its own.
    if (t_connection.tried && t_connection.forks != g_fork_count.load()) {
        // Left to the parent untouched: closing it would talk on the parent's socket.
        (void)t_connection.display.release();
        t_connection.tried = false;
    }
    if (!t_connection.tried) {
        t_connection.tried = true;
        t_connection.forks = g_fork_count.load();
        if (auto opened = open_display())
            t_connection.display = std::move(*opened);
        else
            log_line("x11", "{}", opened.error());
    }
    return t_connection.display.get();
}

ErrorTrap::ErrorTrap(Display* display) : m_saved_display(display), m_saved(t_trapped) {
    // Brings in the errors of earlier requests while the enclosing trap, or none, is still active,
    // so they aren't counted here.
    if (!connection_lost(display))
        XSync(display, False);
    t_trapped = 0;
    // m_saved_display came in holding `display`; after the swap it holds the enclosing trap's
    // connection.
    std::swap(t_trap_display, m_saved_display);
}

ErrorTrap::~ErrorTrap() {
    // Errors of requests made inside the trap must arrive before the outer state is put back.
    if (!connection_lost(t_trap_display))
        XSync(t_trap_display, False);
    t_trap_display = m_saved_display;
    t_trapped = m_saved;
}

bool ErrorTrap::failed() {
    return error_code() != 0;
}

int ErrorTrap::error_code() {
    // A lost connection can't be synced, so it counts as a failure with a code of its own.
    if (connection_lost(t_trap_display))
        return BadImplementation;
    XSync(t_trap_display, False);
    return t_trapped;
}

ReplyTrap::ReplyTrap(Display* display) : m_saved_display(display), m_saved(t_trapped) {
    // With no sync first, the late error of a request sent before the trap can be counted in it.
    t_trapped = 0;
    std::swap(t_trap_display, m_saved_display);
}

ReplyTrap::~ReplyTrap() {
    t_trap_display = m_saved_display;
    t_trapped = m_saved;
}

bool ReplyTrap::failed() const {
    // Sees only errors Xlib has already read, so a request without a reply may still fail later.
    return t_trapped != 0 || connection_lost(t_trap_display);
}

std::optional<int> select_raw_input(Display* display, std::initializer_list<int> events) {
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success)
        return std::nullopt;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    // Event 17 (XI_RawMotion) sets bit 1 of byte 2.
    for (int e : events)
        XISetMask(bits, e);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    ErrorTrap trap(display);
    // Replaces what this connection selected for these devices at the root before; events of an
    // earlier call must be listed again.
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    if (trap.failed())
        return std::nullopt;
    return opcode;
}

Atom atom(Display* display, const char* name) {
    // False creates the atom when the server doesn't have it yet.
    return XInternAtom(display, name, False);
}

std::optional<std::string> atom_name(Display* display, Atom value) {
    if (value == None)
        return std::nullopt;
    ErrorTrap trap(display);
    char* text = XGetAtomName(display, value);
    if (trap.failed() || !text) {
        if (text)
            XFree(text);
        return std::nullopt;
    }
    std::string out(text);
    XFree(text);
    return out;
}

std::optional<std::vector<unsigned long>> long_property(Display* display, Window window, Atom property,
                                                        Atom type, long max_items) {
    ErrorTrap trap(display);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual, &format,
                                    &count, &after, &data);
    std::optional<std::vector<unsigned long>> out;
    // When the type differs, the server sends the real type and no items, so `actual` is compared
    // too. Format 32 items arrive as longs, whatever the size of a long. Items past `max_items`
    // are dropped silently.
    if (status == Success && !trap.failed() && data && format == 32 && actual == type) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.emplace(items, items + count);
    }
    if (data)
        XFree(data);
    return out;
}

std::optional<std::string> byte_property(Display* display, Window window, Atom property, Atom type) {
    ErrorTrap trap(display);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units: 65536 of them let through 262144 bytes, and the rest is cut
    // off.
    int status = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual, &format,
                                    &count, &after, &data);
    std::optional<std::string> out;
    if (status == Success && !trap.failed() && data && format == 8 && actual == type)
        out.emplace(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return out;
}

} // namespace vexlo::platform::x11
