#pragma once
// Pictures on the clipboard, as image/png. Any thread: off the main thread the copy is handed
// to it and waited for, so never call this while holding the state lock.
#include <cstdint>
#include <optional>

#include "snip/picture.hpp"

namespace vexlo::app {

// Puts the picture on the clipboard. The answer is our clipboard ownership count right after
// the copy (the snip code keeps it to tell later whether the clipboard still holds its copy),
// or none when the copy failed.
std::optional<std::uint32_t> copy_image_to_clipboard(const snip::Picture& picture);

} // namespace vexlo::app
