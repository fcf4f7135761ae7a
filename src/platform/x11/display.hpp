#pragma once
// X connections, for the X11 layer's own files and for tests that drive the server directly; the
// rest of the program uses the layer's other headers, which carry no Xlib types. Each thread
// that talks to the X server uses a connection of its own (thread_display), so no two threads
// share an Xlib queue. X errors never end the process: our connections report them to the
// ErrorTrap active on the calling thread, or log them; errors on connections that aren't ours
// (GDK's) go to the handler that was there before.
//
//     Display* d = thread_display();
//     if (!d) return fail("Couldn't connect to the display.");
//     ErrorTrap trap(d);
//     XGetWindowAttributes(d, w, &attributes);
//     if (trap.failed()) ...   // syncs, then tells whether an error came back
#include <X11/Xlib.h>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"

namespace vexlo::platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Makes Xlib safe to use from several threads at once: a connection shared by threads (the
// shortcuts' is used by three) relies on it. Xlib 1.8 does it by itself as it opens a display,
// older ones never do; so it is called here first thing at the start, before any other Xlib call,
// and again (doing nothing then) before such a connection is opened. Any thread.
void init_threads();

// A new connection to $DISPLAY with the non-fatal error handler in place. Any thread; the
// connection is then used by one thread at a time.
[[nodiscard]] Result<DisplayPtr> open_display();

// The X server going away ends nothing by itself: a connection given to this (every one from
// open_display is) reports the break through connection_lost() and its calls fail from then on.
// Any thread, before the connection is used.
void survive_connection_loss(Display* display);
// Installs the process's handler for broken connections, replacing GDK's, which ends the
// process. A break of `main` (GDK's connection) calls `on_lost` on the thread that found it;
// `on_lost` must not return. Call once, after GDK has opened its display.
void watch_server_loss(Display* main, void (*on_lost)());
// True once `display` broke; nothing may be sent on it then, nor may it be closed. Any thread.
bool connection_lost(Display* display);

// This thread's own connection, opened at first use and closed when the thread ends; null
// when the display can't be reached.
Display* thread_display();

// Collects the X errors of one connection on the calling thread while it lives. Traps nest.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Syncs with the server; true when any request since the trap began failed.
    bool failed();
    // The first error code seen (0 when none), after a sync.
    int error_code();

  private:
    Display* m_saved_display; // the enclosing trap's, restored at the end
    int m_saved;
};

// Collects the X errors of one connection on the calling thread while it lives, without a
// round trip of its own: for a request whose reply is awaited inside it (its error comes back
// in the reply's place), or requests whose errors may be dropped. Errors that arrive after it
// ends go where they would have gone. Nests with ErrorTrap.
class ReplyTrap {
  public:
    explicit ReplyTrap(Display* display);
    ~ReplyTrap();
    ReplyTrap(const ReplyTrap&) = delete;
    ReplyTrap& operator=(const ReplyTrap&) = delete;

    // True when an error came in since the trap began.
    bool failed() const;

  private:
    Display* m_saved_display;
    int m_saved;
};

// Asks for XInput 2 raw `events` (XI_RawMotion, XI_RawButtonPress…) of every device at the
// root; the extension's opcode, which its events carry, or none where the server has no XInput 2.
std::optional<int> select_raw_input(Display* display, std::initializer_list<int> events);

Atom atom(Display* display, const char* name);
// The text of an atom, or none for an unknown one.
std::optional<std::string> atom_name(Display* display, Atom value);

// A window property of 32-bit items (CARDINAL, WINDOW, ATOM) as longs, as Xlib hands them out.
std::optional<std::vector<unsigned long>> long_property(Display* display, Window window, Atom property,
                                                        Atom type, long max_items = 1 << 20);
// A property of 8-bit items of any of the given type, as bytes.
std::optional<std::string> byte_property(Display* display, Window window, Atom property, Atom type);

} // namespace vexlo::platform::x11
