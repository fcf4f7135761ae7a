#include "platform/desktop/shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <glib-unix.h>
#include <glib.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/desktop/physical_keys.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::desktop {

namespace {

constexpr std::string_view kNotAShortcut = "That isn't a key combination Vexlo knows.";

// How long the main thread may leave the mouse and keyboard frozen or held without reading what
// comes: past it the guard lets them go, so a stuck program never takes the desktop with it.
constexpr std::int64_t kStuckLimitMs = 2000;

struct KeyName {
    std::string_view name;
    std::uint32_t keysym;
};

constexpr std::array<KeyName, 9> kNamedKeys{{
    {"space", XK_space},
    {"insert", XK_Insert},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"pause", XK_Pause},
    {"scrolllock", XK_Scroll_Lock},
    {"printscreen", XK_Print},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "f12" → 12, "numpad3" → 3 for `prefix` "f" or "numpad"; -1 when the part is something else.
int numbered(std::string_view part, std::string_view prefix) {
    if (!part.starts_with(prefix) || part.size() == prefix.size() || part.size() > prefix.size() + 2)
        return -1;
    int n = 0;
    for (char c : part.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    if (part[prefix.size()] == '0' && part.size() > prefix.size() + 1)
        return -1; // "f01" is not a key name
    return n;
}

std::optional<std::uint32_t> key_of(std::string_view part) {
    if (part.size() == 1) {
        char c = part[0];
        if (c >= 'a' && c <= 'z')
            return XK_a + static_cast<std::uint32_t>(c - 'a');
        if (c >= '0' && c <= '9')
            return XK_0 + static_cast<std::uint32_t>(c - '0');
        return std::nullopt;
    }
    if (int n = numbered(part, "f"); n >= 1 && n <= 24)
        return XK_F1 + static_cast<std::uint32_t>(n - 1);
    if (int n = numbered(part, "numpad"); n >= 0 && n <= 9)
        return XK_KP_0 + static_cast<std::uint32_t>(n);
    for (const auto& key : kNamedKeys)
        if (key.name == part)
            return key.keysym;
    return std::nullopt;
}

} // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
    const std::string all = lower(text);
    std::string_view rest = all;
    Shortcut out;
    while (true) {
        auto plus = rest.find('+');
        std::string_view part = rest.substr(0, plus);
        if (plus == std::string_view::npos) {
            auto key = key_of(part);
            if (!key)
                return fail(std::string(kNotAShortcut));
            out.keysym = *key;
            return out;
        }
        if (part == "ctrl")
            out.modifiers |= Ctrl;
        else if (part == "alt")
            out.modifiers |= Alt;
        else if (part == "shift")
            out.modifiers |= Shift;
        else
            return fail(std::string(kNotAShortcut));
        rest.remove_prefix(plus + 1);
    }
}

std::string upper_first_character(std::string_view text) {
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    auto first_len = static_cast<gssize>(g_utf8_next_char(text.data()) - text.data());
    char* upper = g_utf8_strup(text.data(), first_len);
    std::string out = upper;
    g_free(upper);
    out.append(text.substr(static_cast<std::size_t>(first_len)));
    return out;
}

// One key and modifier state as the server grabs it.
struct KeyGrab {
    xcb_keycode_t keycode = 0;
    std::uint16_t state = 0;
    bool operator==(const KeyGrab&) const = default;
};

// One grabbed combination. Its keycode and mask are worked out again whenever the keyboard
// map changes.
struct Grab {
    Shortcut shortcut;
    ShortcutCallback callback;
    AtPress at_press = AtPress::Nothing;
    xcb_keycode_t keycode = 0;
    std::uint16_t mask = 0;
    std::vector<KeyGrab> held; // what the server holds for it: the mask with each lock combination
    bool down = false;         // pressed and not yet released: further presses are the key repeating
};

struct GlobalShortcuts::Impl {
    Display* display = nullptr; // Xlib for the XKB calls only; events are read through XCB
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    int xkb_event = -1;
    bool detectable_repeat = false;
    guint watch = 0;
    bool refresh_queued = false;

    // The thread "shortcut-reader" reads the connection, so that a FreezeInput key's freeze ends
    // the moment it comes, whatever the main thread is doing: events made while the server holds
    // them frozen are played back at the pointer's last position, a drag becoming a click. It
    // passes every event on to the main thread, in order, through `incoming` and `wake_fd`.
    struct Incoming {
        xcb_generic_event_t* event = nullptr; // null: the connection was lost
        bool taken = false;                   // a FreezeInput press for which the reader took the input
    };
    std::mutex incoming_lock;
    std::condition_variable fence_seen;
    std::deque<Incoming> incoming;
    std::vector<KeyGrab> freeze_keys; // the FreezeInput grabs, for the reader
    std::uint64_t fences_sent = 0;    // main thread
    std::uint64_t fences_read = 0;
    bool lost = false;
    int wake_fd = -1;
    xcb_window_t fence_window = 0; // a change to it marks a place in the event stream
    std::jthread reader;
    std::atomic<bool> ending{false}; // the reader stops at the next event (the destructor sends one)
    bool taken_at_key = false;       // main thread: the press being handled had the input taken

    // The keyboard map: keysyms per keycode, and the modifier bits of Alt and of the locks.
    xcb_keycode_t min_keycode = 8;
    int syms_per_code = 0;
    std::vector<xcb_keysym_t> syms;
    std::uint16_t alt_mask = XCB_MOD_MASK_1;
    std::vector<std::uint16_t> lock_sets; // every combination of CapsLock, NumLock, ScrollLock
    std::uint16_t lock_bits = XCB_MOD_MASK_LOCK;

    KeyNames key_names; // where the letters and digits sit
    std::vector<std::unique_ptr<Grab>> grabs;

    bool frozen = false;  // a FreezeInput shortcut's Pressed callback is running
    bool holding = false; // hold_input() took the mouse and keyboard
    std::vector<x11::HeldInput> held;

    // What the guard thread watches, written on the main thread.
    std::atomic<std::uint64_t> drains{0};         // drain() passes finished
    std::atomic<std::int64_t> frozen_since_ms{0}; // a FreezeInput callback runs since (steady ms)
    std::atomic<bool> guarded_hold{false};        // the mouse and keyboard are ours (also the reader's)
    std::jthread guard;

    ~Impl();
    void open();
    void load_keymap();
    xcb_keycode_t keycode_of(std::uint32_t keysym) const;
    std::uint16_t mask_of(std::uint8_t modifiers) const;
    Result<void> grab(Grab& g);
    void release(const std::vector<KeyGrab>& keys);
    void ungrab(Grab& g);
    void once_idle(bool& queued, void (Impl::*step)());
    void read_events();
    void pass_on(xcb_generic_event_t* event, bool taken);
    void publish_freeze_keys();
    void await_fence();
    void queue_refresh();
    void refresh();
    void drain();
    void handle(xcb_generic_event_t* event, bool taken, std::deque<Incoming>& next);
    void fire(xcb_keycode_t keycode, std::uint16_t state, KeyState key_state);
    bool held_down(xcb_keycode_t keycode) const;
    bool take_input();
    void guard_input(std::stop_token stop);
    void let_input_go();
};

namespace {
std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void GlobalShortcuts::Impl::open() {
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    platform::x11::survive_connection_loss(display);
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
    fence_window = xcb_generate_id(conn);
    const std::uint32_t fence_events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn, 0, fence_window, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &fence_events);
    xcb_flush(conn);

    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader = start_thread("shortcut-reader", [this](std::stop_token) { read_events(); });
    watch = g_unix_fd_add(
        wake_fd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<Impl*>(data)->drain();
            return G_SOURCE_CONTINUE;
        },
        this);
    guard = start_thread("shortcut-guard", [this](std::stop_token stop) { guard_input(std::move(stop)); });
}

// The mouse and keyboard stand still from a FreezeInput key until the main thread has run its
// callback, and are ours while hold_input() holds them: both need the main thread. A few times a
// second this looks whether it is stuck there (in the callback, or leaving what came unread) and
// then lets them go from here; XCB takes requests from any thread. Guard thread.
void GlobalShortcuts::Impl::guard_input(std::stop_token stop) {
    const int fd = wake_fd;
    bool unread_seen = false;
    std::uint64_t unread_at = 0; // `drains` when unread events were first seen
    std::int64_t unread_since_ms = 0;
    bool let_go = false; // in this stuck spell already
    while (!stopped_within(stop, std::chrono::milliseconds(250))) {
        const std::int64_t now = steady_ms();
        const std::uint64_t passes = drains;
        pollfd p{fd, POLLIN, 0};
        const bool unread = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
        if (!unread || (unread_seen && unread_at != passes))
            unread_seen = false;
        if (unread && !unread_seen)
            unread_seen = true, unread_at = passes, unread_since_ms = now;
        const std::int64_t callback_since = frozen_since_ms;
        const bool stuck = (callback_since != 0 && now - callback_since >= kStuckLimitMs) ||
                           (unread_seen && now - unread_since_ms >= kStuckLimitMs);
        if (!stuck) {
            let_go = false;
        } else if (!let_go) {
            let_go = true;
            let_input_go();
        }
    }
}

void GlobalShortcuts::Impl::let_input_go() {
    xcb_allow_events(conn, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
    xcb_allow_events(conn, XCB_ALLOW_ASYNC_POINTER, XCB_CURRENT_TIME);
    if (guarded_hold) {
        xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
        xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
        guarded_hold = false;
    }
    xcb_flush(conn);
    log_text("shortcuts: the program is busy, so the mouse and keyboard are let go");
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

// Runs `step` once on a later turn of the main loop, however often it is asked for until then.
void GlobalShortcuts::Impl::once_idle(bool& queued, void (Impl::*step)()) {
    if (queued)
        return;
    queued = true;
    struct Later {
        Impl* self;
        bool* queued;
        void (Impl::*step)();
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            *later->queued = false;
            (later->self->*later->step)();
            return G_SOURCE_REMOVE;
        },
        new Later{this, &queued, step}, [](gpointer data) { delete static_cast<Later*>(data); });
}

// Reader thread: XCB wakes it for events that a reply read on another thread brought along too.
// The service's threads end before what they use goes: the reader waits in xcb_wait_for_event,
// which only an event wakes, so it is sent one of its own.
GlobalShortcuts::Impl::~Impl() {
    guard = {};
    if (reader.joinable()) {
        ending = true;
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = fence_window;
        xcb_send_event(conn, 0, fence_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
        xcb_flush(conn);
        reader = {};
    }
    if (watch)
        g_source_remove(watch);
    for (const Incoming& in : incoming)
        free(in.event);
    if (wake_fd >= 0)
        ::close(wake_fd);
    if (display && !x11::connection_lost(display))
        XCloseDisplay(display);
}

void GlobalShortcuts::Impl::read_events() {
    while (auto* event = xcb_wait_for_event(conn)) {
        if (ending) {
            free(event);
            return;
        }
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->window == fence_window) {
            free(event);
            {
                std::scoped_lock l(incoming_lock);
                ++fences_read;
            }
            fence_seen.notify_all();
            continue;
        }
        bool taken = false;
        if (type == XCB_KEY_PRESS && !guarded_hold) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            const KeyGrab pressed{key->detail, static_cast<std::uint16_t>(key->state & 0xff)};
            bool freezes = false;
            {
                std::scoped_lock l(incoming_lock);
                freezes = std::find(freeze_keys.begin(), freeze_keys.end(), pressed) != freeze_keys.end();
            }
            // The mouse and keyboard are ours from here, moving again, until the main thread's
            // callback keeps them (hold_input) or lets them go.
            if (freezes && take_input())
                taken = guarded_hold = true;
        }
        pass_on(event, taken);
    }
    pass_on(nullptr, false);
}

void GlobalShortcuts::Impl::pass_on(xcb_generic_event_t* event, bool taken) {
    {
        std::scoped_lock l(incoming_lock);
        incoming.push_back({event, taken});
        lost = lost || !event;
    }
    if (!event)
        fence_seen.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
}

void GlobalShortcuts::Impl::publish_freeze_keys() {
    std::vector<KeyGrab> keys;
    for (const auto& g : grabs)
        if (g->at_press == AtPress::FreezeInput)
            keys.insert(keys.end(), g->held.begin(), g->held.end());
    std::scoped_lock l(incoming_lock);
    freeze_keys = std::move(keys);
}

// Waits until the reader has passed on every event the server sent before now.
void GlobalShortcuts::Impl::await_fence() {
    const std::uint64_t fence = ++fences_sent;
    xcb_change_property(conn, XCB_PROP_MODE_APPEND, fence_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(conn);
    std::unique_lock l(incoming_lock);
    // The limit only matters for a server that stopped answering.
    fence_seen.wait_for(l, std::chrono::seconds(2), [&] { return fences_read >= fence || lost; });
}

// A keymap change arrives as several events; the grabs are renewed once after them.
void GlobalShortcuts::Impl::queue_refresh() {
    once_idle(refresh_queued, &Impl::refresh);
}

void GlobalShortcuts::Impl::refresh() {
    load_keymap();
    for (auto& g : grabs)
        if (auto done = grab(*g); !done)
            log_line("shortcuts", "a key combination was lost with the new keyboard map: {}", done.error());
    publish_freeze_keys();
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

bool GlobalShortcuts::Impl::take_input() {
    constexpr std::uint16_t kPointerEvents =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    // The mouse and keyboard are frozen by this connection's key grab, so these grabs thaw them
    // into ours: what waited in the server comes to us, and the keyboard stays ours past the
    // key's release.
    auto pointer_cookie = xcb_grab_pointer(conn, 0, root, kPointerEvents, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    auto keyboard_cookie =
        xcb_grab_keyboard(conn, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool pointer = false, keyboard = false;
    if (auto* reply = xcb_grab_pointer_reply(conn, pointer_cookie, nullptr)) {
        pointer = reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
    }
    if (auto* reply = xcb_grab_keyboard_reply(conn, keyboard_cookie, nullptr)) {
        keyboard = reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
    }
    if (pointer && keyboard)
        return true;
    if (pointer)
        xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
    if (keyboard)
        xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
    xcb_flush(conn);
    return false;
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
            xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
            xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
            guarded_hold = false;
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
GlobalShortcuts* g_service = nullptr;
}

GlobalShortcuts::GlobalShortcuts() : m_impl(std::make_unique<Impl>()) {}
GlobalShortcuts::~GlobalShortcuts() = default;

void GlobalShortcuts::start() {
    if (g_service)
        return;
    g_service = new GlobalShortcuts();
    g_service->m_impl->open();
}

GlobalShortcuts* GlobalShortcuts::get() {
    return g_service;
}

void GlobalShortcuts::end() {
    delete std::exchange(g_service, nullptr);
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
    impl.publish_freeze_keys();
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
    impl.publish_freeze_keys();
    return {};
}

bool GlobalShortcuts::hold_input() {
    auto& impl = *m_impl;
    if (!impl.frozen || impl.holding || !impl.conn)
        return false;
    // Taken at the key already, unless the guard has let it go since.
    impl.holding = (impl.taken_at_key && impl.guarded_hold) || impl.take_input();
    impl.guarded_hold = impl.holding;
    return impl.holding;
}

std::vector<x11::HeldInput> GlobalShortcuts::end_hold() {
    auto& impl = *m_impl;
    if (!impl.holding)
        return {};
    xcb_ungrab_pointer(impl.conn, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(impl.conn, XCB_CURRENT_TIME);
    // Before the server sees the ungrab: the next press of the key is taken at once again.
    impl.guarded_hold = false;
    // Every event sent before the grabs ended is then passed on; they are still held.
    impl.await_fence();
    impl.drain();
    impl.holding = false;
    return std::exchange(impl.held, {});
}

} // namespace vexlo::platform::desktop
