#pragma once
// Taking the whole keyboard for a moment to learn which keys the user presses, by their place
// on the keyboard (physical_keys.hpp): while it runs no other program and no global shortcut
// sees a key.
//
//     auto capture = KeyCapture::start([](const PressedKey& press) { ... },   // main thread
//                                      60s, [] { ... });                    // ran out
//     if (!capture) ...                     // a sentence: another program holds the keyboard
//     capture->reset();                     // lets the keyboard go
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "platform/desktop/physical_keys.hpp"

namespace vexlo::platform::desktop {

// One key going down, with the modifiers held at that moment.
struct PressedKey {
    std::optional<PhysicalKey> key; // none: a key that has no place here (Tab, "-", arrows)
    bool ctrl = false, alt = false, shift = false, super = false;
};

class KeyCapture {
  public:
    // Runs on the main thread for every press (repeats of a held key included). It may
    // destroy the capture.
    using OnPress = std::function<void(const PressedKey& press)>;
    // Runs on the main thread when the time limit has passed; the keyboard is free again by
    // then. It may destroy the capture.
    using OnExpired = std::function<void()>;

    // Grabs the keyboard on a display connection of its own, watched by the main loop, for at
    // most `limit`, so that a caller that went away can't keep it. Main thread.
    [[nodiscard]] static Result<std::unique_ptr<KeyCapture>>
    start(OnPress on_press, std::chrono::seconds limit, OnExpired on_expired);
    ~KeyCapture(); // lets the keyboard go

    struct Impl;

  private:
    explicit KeyCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace vexlo::platform::desktop
