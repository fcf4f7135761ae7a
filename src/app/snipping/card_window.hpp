#pragma once
// The post-snip card: a small window ("card", page card.html) at the bottom-right corner of the
// snip's monitor that shows the snip on `card_current` when the editor is turned off. The page
// closes it through snip_action; a newer snip while it is open reaches it as "card-update".
//
//     open_card(app, snip.monitor);   // after card_current is set; any thread, no lock held
#include <cstdint>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// Where the card window goes on a work area: 368 × 300 logical pixels times `scale` (each
// product truncated), flush with the area's right and bottom edges. Physical pixels.
struct CardPlace {
    std::int64_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
    friend bool operator==(const CardPlace&, const CardPlace&) = default;
};
CardPlace card_place(std::int64_t area_right, std::int64_t area_bottom, double scale);

// Makes the card window on the RandR monitor `monitor` (the primary one when it has gone) on a
// thread of its own, unless one exists or is being made. Any thread, without the state lock.
void open_card(App& app, std::uint64_t monitor);

// Destroys the card window when there is one, and stops one being made. Any thread, without
// the state lock.
void close_card_window(App& app);

} // namespace vexlo::app
