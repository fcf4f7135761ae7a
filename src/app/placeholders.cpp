/*
 * Empty bodies let callers link; the unnamed arguments are ignored.
 */
#include "app/placeholders.hpp"

namespace vexlo::app {

void open_card(App&, std::uint64_t) {}
void close_card_window(App&) {}

} // namespace vexlo::app
