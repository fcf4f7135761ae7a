#pragma once
// A window's Capture: read from the picture the server keeps of its top-level.
#include <memory>

#include "platform/x11/capture.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::x11 {

// Reads `client`'s visible frame out of top-level `top`'s pixmap, on `display`, which has the
// Composite, Damage, XFixes and Render extensions.
std::unique_ptr<Capture> make_window_capture(DisplayPtr display, CapturePointer with_pointer, Window client,
                                             Window top);

} // namespace vexlo::platform::x11
