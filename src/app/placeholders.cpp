#include "app/placeholders.hpp"

namespace vexlo::app {

void open_editor(App&) {}

} // namespace vexlo::app
