#pragma once
// Click marks of a recording: the watcher turns left and right presses into Clicks for the
// running session, which queues a click sound and a ripple for each; the ripples and the
// cursor highlight are painted into frames.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "engine/clock.hpp"
#include "platform/paint/click_marks.hpp"

namespace vexlo::engine {

struct Click {
    Instant time = 0;          // clock_now at the press
    std::int32_t x = 0, y = 0; // screen pixels
    bool painted = false;      // as a ripple: whether a picture has shown it yet
    bool operator==(const Click&) const = default;
};

// Whether a press at (x, y), screen pixels, is the user working the recorder (on the bar's
// controls, or any press while drawing mode is on): such presses are not part of the recording.
// Asked at each press, on the watcher's thread, so it must not wait for a lock that is held
// while a watch is dropped. The app sets it once; until then no press is the recorder's.
using PressOnUi = std::function<bool(std::int32_t x, std::int32_t y)>;
void set_press_on_ui(PressOnUi test);

// The receiving end of a session's clicks. Any thread; the mutex is held only to move clicks.
class ClickQueue {
  public:
    void push(const Click& click);
    std::vector<Click> take();

  private:
    std::mutex m_lock; // guards m_clicks
    std::deque<Click> m_clicks;
};

// The running watcher of the one recording that has one. Dropping it stops the thread and
// empties the process-wide sender, so no later press reaches the old queue.
class ClickWatch {
  public:
    ~ClickWatch();
    ClickWatch(const ClickWatch&) = delete;
    ClickWatch& operator=(const ClickWatch&) = delete;

  private:
    friend Result<std::unique_ptr<ClickWatch>> start_click_watcher(std::shared_ptr<ClickQueue> queue);
    ClickWatch() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Points the process-wide sender at `queue` and starts the thread "click-watcher". A failure
// (no display, no XInput 2) means no clicks; the recording goes on without them.
[[nodiscard]] Result<std::unique_ptr<ClickWatch>> start_click_watcher(std::shared_ptr<ClickQueue> queue);

inline constexpr Instant ripple_lifetime = 4'500'000; // 0.45 s

// The click tick: 30 ms of interleaved stereo at 48 kHz, built once per process.
std::shared_ptr<const std::vector<float>> build_click_sound();

// Drops ripples older than their lifetime, keeping the order; true when any remain.
bool prune_ripples(std::vector<Click>& ripples, Instant now);

// The ripples to paint at `now` in a frame whose top-left is at (left, top) on the screen:
// those not later than `now`, with their age as a fraction of the lifetime.
std::vector<platform::paint::RippleMark> ripple_marks(const std::vector<Click>& ripples, Instant now,
                                                      std::int32_t left, std::int32_t top);

} // namespace vexlo::engine
