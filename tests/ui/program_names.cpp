// Prints the names in the program's command and action tables as one JSON object,
// {"commands": [...], "actions": [...]}, for the page test that checks what pages send.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/control/actions.hpp"
#include "app/control/commands.hpp"

int main() {
    const nlohmann::json names{{"commands", vexlo::app::command_names()},
                               {"actions", vexlo::app::action_names()}};
    std::puts(names.dump().c_str());
}
