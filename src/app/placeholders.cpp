#include "app/placeholders.hpp"

namespace vexlo::app {

void save_clip(App&) {}
void start_clips(App&) {}
void stop_clips(App&) {}
void snip_hotkey_callback(App&) {}
void start_snip_now(App&) {}
void snip_later(App&, std::uint32_t) {}
void start_repeat_snip(App&, const SnipArea&) {}
void open_editor(App&) {}
void open_card(App&, std::uint64_t) {}
void check_update(App&) {}
void install_update(App&) {}

} // namespace vexlo::app
