#include "app/actions.hpp"

namespace vexlo::app {

// The actions are added with the parts of the program they drive (recording, the bar,
// folders, snips, review); a name not handled yet answers nothing and changes nothing.
void run_action(App&, std::string_view, const std::optional<nlohmann::json>&) {}

} // namespace vexlo::app
