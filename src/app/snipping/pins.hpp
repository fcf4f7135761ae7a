#pragma once
// Pins: a snip's picture floating on the desktop in a small window of its own ("pin-<n>", page
// pin.html) that stays above other windows. The user moves it by dragging, resizes it with the
// wheel and closes it by double click, Esc or its menu, which also copies it or opens it in the
// editor.
//
//     pin_snip(app, snip.flat, snip.scale);   // any thread, without the state lock
//
// The pin's picture lives in AppState::pins under the window's label from pin_snip until that
// window is destroyed. Pins are recorded like any other window on the desktop.
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/app_types.hpp"
#include "app/core/snips.hpp"
#include "platform/desktop/command.hpp"
#include "snip/picture.hpp"

namespace vexlo::app {

// A pin window's size in physical pixels.
struct PinSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PinSize&, const PinSize&) = default;
};

// The first size of a pin of a `picture_w` × `picture_h` picture on a work area of
// `area_w` × `area_h`: at most 60 % of the area on each side, never enlarged, at least 40 on each
// side.
PinSize pin_first_size(std::int64_t area_w, std::int64_t area_h, std::uint32_t picture_w,
                       std::uint32_t picture_h);

// How far right and down of the work area's centre pin number `n` opens, in physical pixels: a
// step of 28 × scale that repeats every six pins.
std::int32_t pin_offset(double scale, std::uint64_t n);

// The size a wheel step asks for: the window's width `window_w` times 1 + `by` (kept between
// 0.5 and 2), between 60 and four times the picture's width (whichever is smaller first), and
// the height that keeps the picture's shape (at least 30).
PinSize pin_resized(std::int64_t window_w, std::optional<double> by, std::uint32_t picture_w,
                    std::uint32_t picture_h);

// Pins `picture`, cut from a monitor of `scale`: records it and opens its window on a thread of
// its own, centred (with the offset) in the work area of the monitor under the pointer. Any
// thread; takes the state lock once.
void pin_snip(App& app, snip::SharedPicture picture, double scale);

// The picture of the pin window `label`, or null. Takes the state lock.
snip::SharedPicture pin_picture(App& app, const std::string& label);

// The pin page's commands; each acts on the calling window's pin.
// pin_info: {w, h} of the picture, or null. pin_image: its RGBA bytes, or none. Main thread.
void pin_info_cmd(App& app, platform::desktop::CommandCall& call);
void pin_image_cmd(App& app, platform::desktop::CommandCall& call);
// pin_action: "close", "copy", "edit" or "resize" (by `by`); answers null or a sentence.
// Task-pool thread; takes the state lock only to read the pin and to register an edited one.
void pin_action_cmd(App& app, platform::desktop::CommandCall& call, const std::string& action,
                    std::optional<double> by);

} // namespace vexlo::app
