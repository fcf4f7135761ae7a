#pragma once
// Holding the mouse and the keyboard for a window that isn't on the screen yet. From start() on,
// every press, move, release and key goes to the hold and to no other window; release_when_viewable
// lets go the moment the window can take them itself and answers what came meanwhile, oldest
// first, for the window to play. A snip's overlay is shown this way, so that a drag begun as the
// snip shortcut is pressed counts, however long the overlay takes to show.
//
//     auto hold = InputHold::start();                    // at the key
//     ...                                                // the overlay is made and shown
//     auto held = hold->release_when_viewable(id, 10s);  // what the overlay plays first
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

class InputHold {
  public:
    // Starts holding, on the thread "input-hold" with a connection of its own; what another
    // program holds already (a menu, a key still down) is taken as soon as it lets go. None
    // without a display. Any thread.
    static std::unique_ptr<InputHold> start();
    // Waits as start() does for a hold another connection has taken; `release` is called once,
    // on the thread that calls release_when_viewable or destroys the hold, and answers what was
    // held. Any thread.
    static std::unique_ptr<InputHold> adopt(std::function<std::vector<HeldInput>()> release);
    // Waits until the window with X id `window` is viewable (at most `limit`), lets go and answers
    // what was held. Any thread; once.
    std::vector<HeldInput> release_when_viewable(std::uint64_t window, std::chrono::milliseconds limit);
    // Lets go at once, dropping what was held.
    ~InputHold();

    struct Shared; // what the thread and the caller share

  private:
    InputHold() = default;
    std::shared_ptr<Shared> m_shared;
    std::function<std::vector<HeldInput>()> m_release; // an adopted hold's
    std::jthread m_thread;
};

// Adds a pointer or key event read through XCB (`xcb_event` points at an xcb_generic_event_t)
// to `held` as start() records its own; other events are skipped. `display` is the Xlib side
// of the event's connection, for the key's name.
void record_xcb_event(_XDisplay* display, const void* xcb_event, std::vector<HeldInput>& held);

} // namespace vexlo::platform::x11
