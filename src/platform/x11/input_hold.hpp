#pragma once
// Holding the mouse and the keyboard for a window that isn't on the screen yet. From start() on,
// every press, move, release and key goes to the hold and to no other window; release_when_viewable
// lets go the moment the window can take them itself and answers what came meanwhile, oldest
// first, for the window to play. A snip's overlay is shown this way, so that a drag begun as the
// snip shortcut is pressed counts.
//
//     auto hold = InputHold::start();                 // at the key
//     ...                                             // the overlay is made and shown
//     auto held = hold->release_when_viewable(id);    // what the overlay plays first
//
// A hold never keeps the desktop long: it lets go by itself kHoldLimit after it began, whether
// the window shows or not, and at once when Escape is pressed (escaped() then says so).
//
// A hold taken elsewhere (the shortcut's own connection takes the mouse and keyboard the moment
// its key fires, before anything can slip past) is adopted: the hold then only waits for the
// window, and `release` lets go and answers what came.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace vexlo::platform::x11 {

struct HeldInput {
    enum class Kind { Press, Move, Release, KeyDown, KeyUp };
    Kind kind = Kind::Move;
    int x = 0, y = 0; // the pointer, root-window pixels
    int button = 0;   // Press, Release: 1 left, 2 middle, 3 right
    bool left_down = false;
    std::string key; // KeyDown, KeyUp: as a page names it ("a", "A", "Escape", " ", "ArrowLeft")
    bool shift = false, ctrl = false, alt = false;
};

// How long past its start a hold keeps the mouse and keyboard at most: long enough for an
// overlay that is ready to show, short enough that the desktop is never taken from the user.
inline constexpr auto kHoldLimit = std::chrono::milliseconds(1000);

class InputHold {
  public:
    // What a hold answers as it lets go.
    struct Held {
        std::vector<HeldInput> input; // oldest first
        bool escaped = false;         // Escape was pressed: the hold ended there
        bool shown = false;           // the window was viewable as it let go
    };

    // Starts holding, on the thread "input-hold" with a connection of its own; what another
    // program holds already (a menu, a key still down) is taken as soon as it lets go. None when
    // the thread can't start; without a display it holds nothing. Any thread.
    static std::unique_ptr<InputHold> start();
    // Adopts a hold another connection takes: `take(escaped)` takes it (false: it couldn't, and
    // there is no hold) and lets go by itself within kHoldLimit, and at Escape, when it calls
    // `escaped` (any thread). `release` is called once, on the thread that calls
    // release_when_viewable or destroys the hold, lets go and answers what was held. Any thread.
    static std::unique_ptr<InputHold> adopt(const std::function<bool(std::function<void()> escaped)>& take,
                                            std::function<std::vector<HeldInput>()> release);
    // Waits until the window with X id `window` is viewable, the hold's time is up or Escape was
    // pressed, lets go and answers what was held. Any thread; once.
    Held release_when_viewable(std::uint64_t window);
    // Whether Escape ended the hold, which then holds nothing. Any thread.
    bool escaped() const;
    // Lets go at once, dropping what was held.
    ~InputHold();

    struct Shared; // what the thread and the caller share

  private:
    InputHold() = default;
    std::shared_ptr<Shared> m_shared;
    std::function<std::vector<HeldInput>()> m_release; // an adopted hold's
    std::jthread m_thread;
};

// Waits until the window with X id `window` is viewable, at most `limit` or until a stop is
// asked for; true when it is. Any thread but the main one.
bool wait_until_viewable(std::uint64_t window, std::chrono::milliseconds limit, std::stop_token stop);

// Adds a pointer or key event read through XCB (`xcb_event` points at an xcb_generic_event_t)
// to `held` as start() records its own; other events are skipped. `display` is the Xlib side
// of the event's connection, for the key's name.
void record_xcb_event(_XDisplay* display, const void* xcb_event, std::vector<HeldInput>& held);

} // namespace vexlo::platform::x11
