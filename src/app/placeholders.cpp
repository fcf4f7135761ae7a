#include "app/placeholders.hpp"

#include "app/picture_clipboard.hpp"

namespace vexlo::app {

void snip_hotkey_callback(App&) {}
void start_snip_now(App&) {}
void snip_later(App&, std::uint32_t) {}
void start_repeat_snip(App&, const SnipArea&) {}
void open_editor(App&) {}
void open_card(App&, std::uint64_t) {}
std::optional<std::uint32_t> copy_image_to_clipboard(const snip::Picture&) {
    return std::nullopt;
}
void check_update(App&) {}
void install_update(App&) {}

} // namespace vexlo::app
