#pragma once
// Mouse button presses anywhere on the screen, from XInput2 raw events on the root window, so
// clicks into other programs are seen without taking them.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace vexlo::platform::input {

enum class Button { Left, Right };

// Called on the watcher's thread for each left or right press, with the pointer's screen
// position read right after it.
using PressHandler = std::function<void(Button button, std::int32_t x, std::int32_t y)>;

class ClickWatcher {
  public:
    // Starts the thread `thread_name` on a connection of its own; the thread is running and
    // listening when this returns. Fails when the display or XInput 2.2 is not there.
    [[nodiscard]] static Result<std::unique_ptr<ClickWatcher>>
    start(PressHandler on_press, const char* thread_name = "click-watcher");
    // Stops and joins the thread.
    ~ClickWatcher();

  private:
    ClickWatcher() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vexlo::platform::input
