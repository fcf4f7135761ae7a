// The shortcuts' own threads: "shortcut-reader" reads their connection and takes the mouse and
// keyboard at a freezing key, "shortcut-guard" lets them go when the main thread is stuck or a
// hold has had its time; and the hold that a key's callback keeps with hold_input().
#include <X11/keysym.h>
#include <algorithm>
#include <glib-unix.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/shortcuts_impl.hpp"

namespace vexlo::platform::desktop {

namespace {

// How long the main thread may leave the mouse and keyboard frozen or held without reading what
// comes: past it the guard lets them go, so a stuck program never takes the desktop with it.
constexpr std::int64_t kStuckLimitMs = 2000;

constexpr std::int64_t kHoldLimitMs = x11::kHoldLimit.count();

} // namespace

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void GlobalShortcuts::Impl::start_threads() {
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reader = start_thread("shortcut-reader", [this](std::stop_token stop) { read_events(std::move(stop)); });
    watch = g_unix_fd_add(
        wake_fd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<Impl*>(data)->drain();
            return G_SOURCE_CONTINUE;
        },
        this);
    guard = start_thread("shortcut-guard", [this](std::stop_token stop) { guard_input(std::move(stop)); });
}

// The reader waits inside XCB, which wakes it for an event only: a change to the fence window is
// one, sent here after the stop is asked for. A broken connection wakes it by itself.
void GlobalShortcuts::Impl::stop_threads() {
    guard = {};
    if (reader.joinable()) {
        reader.request_stop();
        send_fence();
        reader.join();
    }
    if (watch)
        g_source_remove(std::exchange(watch, 0));
    std::scoped_lock l(incoming_lock);
    for (auto& in : incoming)
        free(in.event);
    incoming.clear();
}

// The mouse and keyboard stand still from a FreezeInput key until the main thread has run its
// callback, and are ours while hold_input() holds them: both need the main thread. A few times a
// second this looks whether it is stuck there (in the callback, or leaving what came unread) and
// then lets them go from here; XCB takes requests from any thread. A hold is let go here too once
// it has had its time, whatever the main thread does. Guard thread.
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
        const std::int64_t until = hold_until_ms;
        if (until != 0 && now >= until && guarded_hold) {
            hold_until_ms = 0;
            let_input_go(
                "shortcuts: the mouse and keyboard were held as long as they may be, so they are let go");
        }
        if (!stuck) {
            let_go = false;
        } else if (!let_go) {
            let_go = true;
            let_input_go("shortcuts: the program is busy, so the mouse and keyboard are let go");
        }
    }
}

void GlobalShortcuts::Impl::let_input_go(const char* why) {
    xcb_allow_events(conn, XCB_ALLOW_ASYNC_KEYBOARD, XCB_CURRENT_TIME);
    xcb_allow_events(conn, XCB_ALLOW_ASYNC_POINTER, XCB_CURRENT_TIME);
    if (guarded_hold) {
        guarded_hold = false;
        ungrab_input();
    }
    xcb_flush(conn);
    log_text(why);
}

// Reader thread: XCB wakes it for events that a reply read on another thread brought along too.
void GlobalShortcuts::Impl::read_events(std::stop_token stop) {
    while (auto* event = xcb_wait_for_event(conn)) {
        if (stop.stop_requested()) {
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
        if (type == XCB_KEY_PRESS) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            const KeyGrab pressed{key->detail, static_cast<std::uint16_t>(key->state & 0xff)};
            bool freezes = false, escape = false;
            {
                std::scoped_lock l(incoming_lock);
                freezes = std::find(freeze_keys.begin(), freeze_keys.end(), pressed) != freeze_keys.end();
                escape = key->detail == escape_key;
            }
            if (!guarded_hold) {
                // The mouse and keyboard are ours from here, moving again, until the main
                // thread's callback keeps them (hold_input) or lets them go.
                if (freezes && take_input()) {
                    hold_escaped = false;
                    hold_until_ms = steady_ms() + kHoldLimitMs;
                    taken = guarded_hold = true;
                }
            } else if (escape) {
                // Escape gives the desktop back at once and ends what the hold was for; the key
                // itself is still passed on, held.
                guarded_hold = false;
                hold_until_ms = 0;
                ungrab_input();
                std::function<void()> escaped;
                {
                    std::scoped_lock l(incoming_lock);
                    hold_escaped = true;
                    escaped = on_escape;
                }
                if (escaped)
                    escaped();
            }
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

void GlobalShortcuts::Impl::publish_reader_keys() {
    std::vector<KeyGrab> keys;
    for (const auto& g : grabs)
        if (g->at_press == AtPress::FreezeInput)
            keys.insert(keys.end(), g->held.begin(), g->held.end());
    const xcb_keycode_t escape = keycode_of(XK_Escape);
    std::scoped_lock l(incoming_lock);
    freeze_keys = std::move(keys);
    escape_key = escape;
}

void GlobalShortcuts::Impl::send_fence() {
    xcb_change_property(conn, XCB_PROP_MODE_APPEND, fence_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(conn);
}

// Waits until the reader has passed on every event the server sent before now.
void GlobalShortcuts::Impl::await_fence() {
    const std::uint64_t fence = ++fences_sent;
    send_fence();
    std::unique_lock l(incoming_lock);
    // The limit only matters for a server that stopped answering.
    fence_seen.wait_for(l, std::chrono::seconds(2), [&] { return fences_read >= fence || lost; });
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

void GlobalShortcuts::Impl::ungrab_input() {
    xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(conn, XCB_CURRENT_TIME);
    xcb_flush(conn);
}

bool GlobalShortcuts::hold_input(std::function<void()> on_escape) {
    // What it reads is the main thread's: a start from elsewhere holds nothing here.
    if (!MainThread::is_current())
        return false;
    auto& impl = *m_impl;
    if (!impl.frozen || impl.holding || !impl.conn)
        return false;
    bool escaped = false;
    {
        std::scoped_lock l(impl.incoming_lock);
        impl.on_escape = on_escape;
        escaped = impl.taken_at_key && impl.hold_escaped;
    }
    if (escaped) {
        // Escape came between the key and this: the hold is over already.
        impl.holding = true;
        if (on_escape)
            on_escape();
        return true;
    }
    // Taken at the key already, unless the guard has let it go since.
    if (impl.taken_at_key && impl.guarded_hold) {
        impl.holding = true;
    } else if (impl.take_input()) {
        impl.hold_escaped = false;
        impl.hold_until_ms = steady_ms() + kHoldLimitMs;
        impl.holding = impl.guarded_hold = true;
    }
    return impl.holding;
}

std::vector<x11::HeldInput> GlobalShortcuts::end_hold() {
    auto& impl = *m_impl;
    if (!impl.holding)
        return {};
    // Before the server sees the ungrab: the next press of the key is taken at once again.
    impl.guarded_hold = false;
    impl.hold_until_ms = 0;
    impl.ungrab_input();
    {
        std::scoped_lock l(impl.incoming_lock);
        impl.on_escape = nullptr;
    }
    // Every event sent before the grabs ended is then passed on; they are still held. Not when a
    // callback ends the hold from within drain(): the events after the key are its to hand out
    // in order, after the callback.
    if (!impl.draining) {
        impl.await_fence();
        impl.drain();
    }
    impl.holding = false;
    return std::exchange(impl.held, {});
}

} // namespace vexlo::platform::desktop
