/*
 * Opens a separate X connection, grabs the keyboard through it and hands key presses to a callback
 * from the GLib main loop. start prepares the key names and modifier masks before the grab, then
 * adds two sources: a watch on the connection that runs drain, and a timeout that ends the
 * capture. Both hold a bare pointer to Impl, so they must be gone before it is freed. Either
 * callback may destroy the capture, so nothing touches Impl afterwards without knowing it
 * survived.
 */
#include "platform/desktop/key_capture.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <chrono>
#include <glib-unix.h>
#include <glib.h>
#include <thread>

#include "platform/x11/display.hpp"

namespace vexlo::platform::desktop {

struct KeyCapture::Impl {
    Display* display = nullptr;
    guint watch = 0, limit = 0;
    OnPress on_press;
    OnExpired on_expired;
    KeyNames names;
    unsigned alt_mask = Mod1Mask, super_mask = Mod4Mask;
    // Points at drain's flag while on_press runs, so that drain stops touching a capture its
    // callback destroyed.
    bool* destroyed = nullptr;

    ~Impl() {
        if (destroyed)
            *destroyed = true;
        // Sources go before release() closes the connection; otherwise the loop would poll a
        // closed descriptor or call into freed memory.
        if (watch)
            g_source_remove(watch);
        if (limit)
            g_source_remove(limit);
        release();
    }

    // Can run twice, at expiry and again in the destructor: the null display makes the second call
    // do nothing. On a lost connection no Xlib call is made.
    void release() {
        if (display && !x11::connection_lost(display)) {
            XUngrabKeyboard(display, CurrentTime);
            XCloseDisplay(display);
        }
        display = nullptr;
    }

    // The modifier bits that Alt and Super set on this server.
    void load_modifiers() {
        // The map holds eight rows of max_keypermod keycodes, one row per modifier. With 4 per
        // row, Mod4 (index 6) starts at entry 24 and its mask is 1 << 6 = 64. If no row matches,
        // the Mod1 and Mod4 defaults stay.
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map)
            return;
        auto code_of = [&](KeySym sym) { return XKeysymToKeycode(display, sym); };
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod)
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
                // Zero marks an unused slot, and XKeysymToKeycode also gives 0 for a symbol
                // without a key, so comparing it would produce false matches.
                if (code == 0)
                    continue;
                if (code == code_of(XK_Alt_L) || code == code_of(XK_Alt_R))
                    alt_mask = 1u << mod;
                else if (code == code_of(XK_Super_L) || code == code_of(XK_Super_R))
                    super_mask = 1u << mod;
            }
        XFreeModifiermap(map);
    }

    // Returns false once the capture was destroyed by its callback.
    bool drain() {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress)
                continue;
            const XKeyEvent& k = event.xkey;
            // X reports the state from just before the event, so pressing Ctrl alone arrives with
            // ctrl false.
            PressedKey press{names.key_of(static_cast<std::uint8_t>(k.keycode)), (k.state & ControlMask) != 0,
                             (k.state & alt_mask) != 0, (k.state & ShiftMask) != 0,
                             (k.state & super_mask) != 0};
            bool gone = false;
            destroyed = &gone;
            auto callback = on_press; // it may destroy the capture, and itself with it
            callback(press);
            if (gone)
                return false;
            destroyed = nullptr;
        }
        return true;
    }
};

KeyCapture::KeyCapture(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
KeyCapture::~KeyCapture() = default;

Result<std::unique_ptr<KeyCapture>> KeyCapture::start(OnPress on_press, std::chrono::seconds limit,
                                                      OnExpired on_expired) {
    auto impl = std::make_unique<Impl>();
    impl->on_press = std::move(on_press);
    impl->on_expired = std::move(on_expired);
    impl->display = XOpenDisplay(nullptr);
    if (!impl->display)
        return fail("Vexlo can't reach the display to read the keys.");
    // From here on, each early return destroys impl, whose destructor closes the display.
    x11::survive_connection_loss(impl->display);
    impl->names = KeyNames::load(impl->display);
    impl->load_modifiers();
    // A menu of another program may hold the keyboard for a moment as it closes.
    int grabbed = GrabNotViewable;
    // Up to ten tries with 20 ms after each failure, so the calling thread is held for about 200
    // ms at worst.
    for (int attempt = 0; attempt < 10; ++attempt) {
        grabbed = XGrabKeyboard(impl->display, DefaultRootWindow(impl->display), False, GrabModeAsync,
                                GrabModeAsync, CurrentTime);
        if (grabbed == GrabSuccess)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (grabbed != GrabSuccess)
        return fail("Another program is holding the keyboard. Try again.");
    XFlush(impl->display);
    impl->watch = g_unix_fd_add(
        ConnectionNumber(impl->display), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            if (!self->drain())
                return G_SOURCE_REMOVE; // the source was removed with the capture already
            return G_SOURCE_CONTINUE;
        },
        impl.get());
    impl->limit = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->limit = 0; // this source ends as it returns
            // The watch must end before release() closes its descriptor, and its id is cleared so
            // the destructor doesn't remove it again.
            g_source_remove(self->watch);
            self->watch = 0;
            self->release();
            auto expired = self->on_expired; // the callback may destroy the capture
            expired();
            return G_SOURCE_REMOVE;
        },
        impl.get());
    return std::unique_ptr<KeyCapture>(new KeyCapture(std::move(impl)));
}

} // namespace vexlo::platform::desktop
