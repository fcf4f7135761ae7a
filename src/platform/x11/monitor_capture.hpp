#pragma once
// A monitor's Capture: the screen read straight, or composed without the marked windows.
#include <cstdint>
#include <memory>

#include "platform/x11/capture.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::x11 {

// Reads monitor `handle`, found at `bounds` (root pixels), on `display`, which has the
// Composite, Damage, XFixes and Render extensions.
std::unique_ptr<Capture> make_monitor_capture(DisplayPtr display, CapturePointer with_pointer,
                                              std::uint64_t handle, const Rect& bounds);

} // namespace vexlo::platform::x11
