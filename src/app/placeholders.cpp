#include "app/placeholders.hpp"

namespace vexlo::app {

void open_editor(App&) {}
void open_card(App&, std::uint64_t) {}

} // namespace vexlo::app
