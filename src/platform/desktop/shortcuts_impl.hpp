#pragma once
// What the global shortcuts keep, shared by their files: shortcuts.cpp grabs the keys and hands
// their presses to the callbacks on the main thread; shortcut_reader.cpp reads the connection on
// a thread of its own, takes the mouse and keyboard at a freezing key and holds them for
// hold_input(). Not for use outside the service.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <glib.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

#include "platform/desktop/physical_keys.hpp"
#include "platform/desktop/shortcuts.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::desktop {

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

// Milliseconds of the steady clock.
std::int64_t steady_ms();

struct GlobalShortcuts::Impl {
    // The service's own connection: Xlib for the XKB calls only (main thread); events are read
    // through XCB, which takes requests from the main, reader and guard threads alike. Xlib
    // is made safe for threads at the start (x11::init_threads).
    x11::DisplayPtr owned_display;
    Display* display = nullptr;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    int xkb_event = -1;
    bool detectable_repeat = false;
    guint watch = 0;
    guint refresh_source = 0; // a keymap refresh queued for the main loop

    // The thread "shortcut-reader" reads the connection, so that a FreezeInput key's freeze ends
    // the moment it comes, whatever the main thread is doing: events made while the server holds
    // them frozen are played back at the pointer's last position, a drag becoming a click. It
    // passes every event on to the main thread, in order, through `incoming` and `wake_fd`.
    struct Incoming {
        xcb_generic_event_t* event = nullptr; // null: the connection was lost
        bool taken = false;                   // a FreezeInput press for which the reader took the input
    };
    std::mutex incoming_lock; // guards the fields up to `lost`
    std::condition_variable fence_seen;
    std::deque<Incoming> incoming;
    std::vector<KeyGrab> freeze_keys; // the FreezeInput grabs, for the reader
    xcb_keycode_t escape_key = 0;     // ends a hold, for the reader
    std::function<void()> on_escape;  // hold_input's, called by the reader at Escape
    std::uint64_t fences_read = 0;
    bool lost = false;
    std::uint64_t fences_sent = 0; // main thread
    int wake_fd = -1;
    xcb_window_t fence_window = 0; // a change to it marks a place in the event stream
    std::jthread reader;
    bool taken_at_key = false; // main thread: the press being handled had the input taken

    // The keyboard map: keysyms per keycode, and the modifier bits of Alt and of the locks.
    xcb_keycode_t min_keycode = 8;
    int syms_per_code = 0;
    std::vector<xcb_keysym_t> syms;
    std::uint16_t alt_mask = XCB_MOD_MASK_1;
    std::vector<std::uint16_t> lock_sets; // every combination of CapsLock, NumLock, ScrollLock
    std::uint16_t lock_bits = XCB_MOD_MASK_LOCK;

    KeyNames key_names; // where the letters and digits sit
    std::vector<std::unique_ptr<Grab>> grabs;

    // Main thread.
    bool frozen = false;   // a FreezeInput shortcut's Pressed callback is running
    bool holding = false;  // hold_input() took the mouse and keyboard
    bool draining = false; // drain() is handing events out
    std::vector<x11::HeldInput> held;

    // What the guard thread watches, written on the main and reader threads.
    std::atomic<std::uint64_t> drains{0};         // drain() passes finished
    std::atomic<std::int64_t> frozen_since_ms{0}; // a FreezeInput callback runs since (steady ms)
    std::atomic<bool> guarded_hold{false};        // the mouse and keyboard are ours (also the reader's)
    std::atomic<std::int64_t> hold_until_ms{0};   // ours until then at most (steady ms), or 0
    std::atomic<bool> hold_escaped{false};        // the reader let them go at Escape
    std::jthread guard;

    ~Impl();
    void open();
    void load_keymap();
    xcb_keycode_t keycode_of(std::uint32_t keysym) const;
    std::uint16_t mask_of(std::uint8_t modifiers) const;
    Result<void> grab(Grab& g);
    void release(const std::vector<KeyGrab>& keys);
    void ungrab(Grab& g);
    void queue_refresh();
    void refresh();
    void drain();
    void handle(xcb_generic_event_t* event, bool taken, std::deque<Incoming>& next);
    void fire(xcb_keycode_t keycode, std::uint16_t state, KeyState key_state);
    bool held_down(xcb_keycode_t keycode) const;

    // shortcut_reader.cpp
    void start_threads();
    void stop_threads();
    void read_events(std::stop_token stop);
    void pass_on(xcb_generic_event_t* event, bool taken);
    void publish_reader_keys();
    void send_fence();
    void await_fence();
    bool take_input();
    void ungrab_input();
    void guard_input(std::stop_token stop);
    void let_input_go(const char* why);
};

} // namespace vexlo::platform::desktop
