#pragma once
// Pictures on the clipboard, as image/png. Any thread: off the main thread the copy is handed
// to it and waited for, so never call this while holding the state lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "snip/picture.hpp"

namespace vexlo::app {

// Puts the picture on the clipboard. The answer is our clipboard ownership count right after
// the copy (the snip code keeps it to tell later whether the clipboard still holds its copy),
// or none when the copy failed.
std::optional<std::uint32_t> copy_image_to_clipboard(const snip::Picture& picture);

// The same for a picture already encoded as PNG; `meanwhile` runs on the calling thread while
// the main thread puts it on the clipboard.
std::optional<std::uint32_t> copy_png_to_clipboard_while(const std::vector<std::uint8_t>& png,
                                                         const std::function<void()>& meanwhile);

} // namespace vexlo::app
