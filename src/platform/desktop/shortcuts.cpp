// The global shortcuts' service: their connection, the keyboard map, the key grabs, and the
// presses handed to the callbacks on the main thread.
#include "platform/desktop/shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>
#include <unistd.h>
#include <vector>

#include "base/log.hpp"
#include "platform/desktop/shortcuts_impl.hpp"

namespace vexlo::platform::desktop {

void GlobalShortcuts::Impl::open() {
    auto opened = x11::open_display();
    if (!opened) {
        log_line("shortcuts", "{}", opened.error());
        return;
    }
    owned_display = std::move(*opened);
    display = owned_display.get();
    conn = XGetXCBConnection(display);
    XSetEventQueueOwner(display, XCBOwnsEventQueue);
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < DefaultScreen(display) && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    root = screens.data->root;

    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &xkb_event, &error_base, &major, &minor)) {
        // Held keys then repeat as presses without releases in between.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        detectable_repeat = supported;
        // A new keymap (setxkbmap, a plugged keyboard) sends no core MappingNotify to a client
        // that uses XKB, so those events are asked for here.
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    } else {
        xkb_event = -1;
    }
    load_keymap();
    publish_reader_keys();
    fence_window = xcb_generate_id(conn);
    const std::uint32_t fence_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn, 0, fence_window, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &fence_events);
    xcb_flush(conn);
    start_threads();
}

// Lets every key go and the mouse and keyboard too, and stops the threads before what they use
// goes. Main thread.
GlobalShortcuts::Impl::~Impl() {
    if (!conn)
        return;
    stop_threads();
    if (refresh_source)
        g_source_remove(refresh_source);
    for (auto& g : grabs)
        ungrab(*g);
    if (holding || guarded_hold)
        ungrab_input();
    xcb_destroy_window(conn, fence_window);
    xcb_flush(conn);
    if (wake_fd >= 0)
        ::close(wake_fd);
}

void GlobalShortcuts::Impl::load_keymap() {
    key_names = KeyNames::load(display);
    const xcb_setup_t* setup = xcb_get_setup(conn);
    min_keycode = setup->min_keycode;
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    syms.clear();
    syms_per_code = 0;
    if (auto* reply = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, min_keycode, count),
                                                     nullptr)) {
        syms_per_code = reply->keysyms_per_keycode;
        auto* first = xcb_get_keyboard_mapping_keysyms(reply);
        syms.assign(first, first + xcb_get_keyboard_mapping_keysyms_length(reply));
        free(reply);
    }

    std::uint16_t num = 0, scroll = 0, alt = 0, meta = 0;
    if (auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr)) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int per = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < per; ++i) {
                xcb_keycode_t code = codes[mod * per + i];
                if (code == 0)
                    continue;
                auto bit = static_cast<std::uint16_t>(1u << mod);
                if (code == keycode_of(XK_Num_Lock))
                    num = bit;
                else if (code == keycode_of(XK_Scroll_Lock))
                    scroll = bit;
                else if (code == keycode_of(XK_Alt_L) || code == keycode_of(XK_Alt_R))
                    alt = bit;
                else if (code == keycode_of(XK_Meta_L))
                    meta = bit;
            }
        }
        free(reply);
    }
    alt_mask = alt ? alt : meta ? meta : static_cast<std::uint16_t>(XCB_MOD_MASK_1);

    std::vector<std::uint16_t> locks{XCB_MOD_MASK_LOCK};
    for (auto bit : {num, scroll})
        if (bit && std::find(locks.begin(), locks.end(), bit) == locks.end())
            locks.push_back(bit);
    lock_bits = 0;
    lock_sets.clear();
    for (auto bit : locks)
        lock_bits |= bit;
    for (unsigned set = 0; set < (1u << locks.size()); ++set) {
        std::uint16_t mask = 0;
        for (std::size_t i = 0; i < locks.size(); ++i)
            if (set & (1u << i))
                mask |= locks[i];
        lock_sets.push_back(mask);
    }
}

xcb_keycode_t GlobalShortcuts::Impl::keycode_of(std::uint32_t keysym) const {
    if (syms_per_code == 0)
        return 0;
    const std::size_t codes = syms.size() / static_cast<std::size_t>(syms_per_code);
    // The unshifted column first, so a letter finds its own key and not a key that only
    // makes it with a modifier.
    for (int column = 0; column < syms_per_code; ++column)
        for (std::size_t code = 0; code < codes; ++code)
            if (syms[code * static_cast<std::size_t>(syms_per_code) + static_cast<std::size_t>(column)] ==
                keysym)
                return static_cast<xcb_keycode_t>(min_keycode + code);
    return 0;
}

std::uint16_t GlobalShortcuts::Impl::mask_of(std::uint8_t modifiers) const {
    std::uint16_t mask = 0;
    if (modifiers & Ctrl)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Alt)
        mask |= alt_mask;
    if (modifiers & Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

Result<void> GlobalShortcuts::Impl::grab(Grab& g) {
    // A letter or digit is the key in its place on a US keyboard, whatever the layout types
    // there: the key the user pressed when the shortcut was captured.
    xcb_keycode_t keycode = 0;
    if (auto placed = placed_key_text(g.shortcut.keysym))
        keycode = key_names.keycode(*placed);
    if (keycode == 0)
        keycode = keycode_of(g.shortcut.keysym);
    const std::uint16_t mask = mask_of(g.shortcut.modifiers);
    if (keycode != g.keycode)
        g.down = false;
    g.keycode = keycode;
    g.mask = mask;
    if (keycode == 0) {
        ungrab(g);
        return fail("This keyboard has no such key.");
    }
    // The locks change the modifier state of a key event, so each of their combinations
    // needs a grab of its own; otherwise NumLock on would silence every shortcut.
    std::vector<KeyGrab> wanted;
    for (auto locks : lock_sets)
        wanted.push_back({keycode, static_cast<std::uint16_t>(mask | locks)});
    // What is held already stays held, and the new grabs are in place before the old ones
    // go: a keyboard map that changes under a press (the first key from another input
    // device brings a new one) never leaves a moment in which the press reaches nobody.
    std::vector<KeyGrab> fresh;
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto& key : wanted) {
        if (std::find(g.held.begin(), g.held.end(), key) != g.held.end())
            continue;
        fresh.push_back(key);
        // What a press freezes stays so until the press is handled: handle() always thaws it.
        const auto mode = g.at_press == AtPress::FreezeInput ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
        cookies.push_back(xcb_grab_key_checked(conn, 0, root, key.state, key.keycode, mode, mode));
    }
    bool taken = false, failed = false;
    for (auto cookie : cookies) {
        if (auto* error = xcb_request_check(conn, cookie)) {
            (error->error_code == XCB_ACCESS ? taken : failed) = true;
            free(error);
        }
    }
    if (taken || failed) {
        // Ungrabbing what another client holds leaves its grab alone.
        release(fresh);
        ungrab(g);
        return fail(taken ? "Another program already uses this key combination."
                          : "The key combination couldn't be grabbed.");
    }
    std::vector<KeyGrab> stale;
    for (const auto& key : g.held)
        if (std::find(wanted.begin(), wanted.end(), key) == wanted.end())
            stale.push_back(key);
    release(stale);
    g.held = std::move(wanted);
    return {};
}

void GlobalShortcuts::Impl::release(const std::vector<KeyGrab>& keys) {
    if (keys.empty())
        return;
    for (const auto& key : keys)
        xcb_ungrab_key(conn, key.keycode, root, key.state);
    xcb_flush(conn);
}

void GlobalShortcuts::Impl::ungrab(Grab& g) {
    release(g.held);
    g.held.clear();
}

// A keymap change arrives as several events; the grabs are renewed once after them.
void GlobalShortcuts::Impl::queue_refresh() {
    if (refresh_source)
        return;
    refresh_source = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->refresh_source = 0;
            self->refresh();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GlobalShortcuts::Impl::refresh() {
    load_keymap();
    for (auto& g : grabs)
        if (auto done = grab(*g); !done)
            log_line("shortcuts", "a key combination was lost with the new keyboard map: {}", done.error());
    publish_reader_keys();
}

void GlobalShortcuts::Impl::drain() {
    if (!conn)
        return;
    std::uint64_t count = 0;
    (void)!::read(wake_fd, &count, sizeof count);
    std::deque<Incoming> batch;
    {
        std::scoped_lock l(incoming_lock);
        batch.swap(incoming);
    }
    bool connection_lost = false;
    draining = true;
    while (!batch.empty()) {
        const Incoming in = batch.front();
        batch.pop_front();
        if (!in.event) {
            connection_lost = true;
            continue;
        }
        handle(in.event, in.taken, batch);
        free(in.event);
    }
    draining = false;
    ++drains;
    if (connection_lost && watch) {
        log_text("shortcuts: the display connection was lost");
        g_source_remove(watch);
        watch = 0;
    }
}

void GlobalShortcuts::Impl::fire(xcb_keycode_t keycode, std::uint16_t state, KeyState key_state) {
    // Locks are ignored; any other modifier must match exactly, as the grab did.
    auto modifiers = static_cast<std::uint16_t>(state & 0xff & ~lock_bits);
    for (auto& g : grabs) {
        if (g->keycode != keycode)
            continue;
        if (key_state == KeyState::Pressed) {
            if (g->mask != modifiers)
                continue;
            if (g->down)
                return; // the key repeating while held
            g->down = true;
        } else {
            // The modifiers may be let go first, so a release matches by its key alone.
            if (!g->down)
                continue;
            g->down = false;
        }
        // The callback may add or remove shortcuts, this one included.
        ShortcutCallback callback = g->callback;
        frozen = key_state == KeyState::Pressed && g->at_press == AtPress::FreezeInput;
        if (frozen)
            frozen_since_ms = steady_ms();
        callback(key_state);
        frozen = false;
        frozen_since_ms = 0;
        return;
    }
}

// A shortcut's key pressed and not yet let go.
bool GlobalShortcuts::Impl::held_down(xcb_keycode_t keycode) const {
    return std::any_of(grabs.begin(), grabs.end(),
                       [&](const auto& g) { return g->down && g->keycode == keycode; });
}

void GlobalShortcuts::Impl::handle(xcb_generic_event_t* event, bool taken, std::deque<Incoming>& next) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (holding && (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY ||
                    type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)) {
        // Everything comes here while the input is held. A shortcut's key repeating or let go is
        // the shortcut's; the rest is for whoever took the hold.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        const bool shortcut_key =
            (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) && held_down(key->detail);
        if (type == XCB_KEY_RELEASE && shortcut_key)
            fire(key->detail, key->state, KeyState::Released);
        else if (!shortcut_key)
            x11::record_xcb_event(display, event, held);
        return;
    }
    if (type == XCB_KEY_PRESS) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        taken_at_key = taken;
        fire(key->detail, key->state, KeyState::Pressed);
        if (taken_at_key && !holding) {
            // Taken at the key for a callback that didn't keep it.
            guarded_hold = false;
            hold_until_ms = 0;
            ungrab_input();
        }
        taken_at_key = false;
        // A key grab that froze the mouse and keyboard leaves them so until told: whatever the
        // callback did, they move again now. Without a freeze, or once taken by hold_input(),
        // this changes nothing.
        xcb_allow_events(conn, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
        xcb_allow_events(conn, XCB_ALLOW_ASYNC_POINTER, XCB_CURRENT_TIME);
        xcb_flush(conn);
    } else if (type == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
        if (!detectable_repeat) {
            // Without XKB a held key repeats as a release and a press at the same instant.
            if (!next.empty() && next.front().event) {
                const Incoming following = next.front();
                next.pop_front();
                auto* press = reinterpret_cast<xcb_key_press_event_t*>(following.event);
                bool repeat = (following.event->response_type & 0x7f) == XCB_KEY_PRESS &&
                              press->detail == key->detail && press->time == key->time;
                if (!repeat) {
                    fire(key->detail, key->state, KeyState::Released);
                    handle(following.event, following.taken, next);
                }
                free(following.event);
                return;
            }
        }
        fire(key->detail, key->state, KeyState::Released);
    } else if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request != XCB_MAPPING_POINTER)
            queue_refresh();
    } else if (xkb_event >= 0 && type == xkb_event) {
        // The second byte of every XKB event is its kind.
        auto kind = reinterpret_cast<const std::uint8_t*>(event)[1];
        if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify)
            queue_refresh();
    }
    // X errors of requests that nobody checks arrive here too; they are dropped, as a grab's
    // outcome is always checked where it is made.
}

namespace {
GlobalShortcuts* g_service = nullptr; // main thread
}

GlobalShortcuts::GlobalShortcuts() : m_impl(std::make_unique<Impl>()) {}

GlobalShortcuts::~GlobalShortcuts() {
    if (g_service == this)
        g_service = nullptr;
}

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::start() {
    if (g_service)
        return nullptr;
    x11::init_threads();
    std::unique_ptr<GlobalShortcuts> service(new GlobalShortcuts());
    service->m_impl->open();
    g_service = service.get();
    return service;
}

GlobalShortcuts* GlobalShortcuts::get() {
    return g_service;
}

Result<void> GlobalShortcuts::add(const Shortcut& shortcut, ShortcutCallback callback, AtPress at_press) {
    auto& impl = *m_impl;
    if (!impl.conn || xcb_connection_has_error(impl.conn))
        return fail("Shortcuts need the X display, and it can't be reached.");
    for (auto& g : impl.grabs)
        if (g->shortcut == shortcut)
            return fail("Vexlo already uses this key combination.");
    auto g = std::make_unique<Grab>();
    g->shortcut = shortcut;
    g->callback = std::move(callback);
    g->at_press = at_press;
    VEXLO_TRY(impl.grab(*g));
    impl.grabs.push_back(std::move(g));
    impl.publish_reader_keys();
    return {};
}

Result<void> GlobalShortcuts::remove(const Shortcut& shortcut) {
    auto& impl = *m_impl;
    auto it = std::find_if(impl.grabs.begin(), impl.grabs.end(),
                           [&](const auto& g) { return g->shortcut == shortcut; });
    if (it == impl.grabs.end())
        return fail("That shortcut isn't registered.");
    if (impl.conn)
        impl.ungrab(**it);
    impl.grabs.erase(it);
    impl.publish_reader_keys();
    return {};
}

} // namespace vexlo::platform::desktop
