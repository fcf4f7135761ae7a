// page_names NAMES.js VIEW.json
// Writes, from the program's own tables, the names the pages share with it: each setting's
// default and the choices "set" offers, the View's keys, the commands, the actions and the
// events it sends; and the View of a program just started, which the page tests start from.
// Built with the program, so the pages' lists follow its tables.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/control/actions.hpp"
#include "app/control/commands.hpp"
#include "app/core/events.hpp"
#include "app/core/settings.hpp"
#include "app/core/state.hpp"
#include "app/core/view.hpp"

namespace {

bool write(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    std::ofstream(part, std::ios::binary) << text;
    return std::rename(part.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    namespace app = vexlo::app;
    using ojson = nlohmann::ordered_json;
    if (argc != 3) {
        std::fprintf(stderr, "usage: page_names NAMES.js VIEW.json\n");
        return 2;
    }
    // A program just started on a desktop with a microphone where drawing works.
    app::AppState state(app::settings_default());
    state.hasMic = true;
    state.canDraw = true;
    const ojson view = app::build_view(state);

    ojson view_keys = ojson::array();
    for (const auto& [key, value] : view.items())
        view_keys.push_back(key);
    const auto list = [](const auto& names) {
        ojson out = ojson::array();
        for (auto name : names)
            out.push_back(name);
        return out;
    };
    std::string js =
        "// Generated at build time from the program's own tables (tools/page_names.cpp). Do not edit.\n";
    js += "export const DEFAULTS = " + app::settings_json(app::settings_default()).dump() + ";\n";
    js += "export const CHOICES = " + app::setting_choices().dump() + ";\n";
    js += "export const VIEW_KEYS = " + view_keys.dump() + ";\n";
    js += "export const COMMANDS = " + list(app::command_names()).dump() + ";\n";
    js += "export const ACTIONS = " + list(app::action_names()).dump() + ";\n";
    ojson events = ojson::object();
    for (const auto& row : app::kEvents)
        events[std::string(row.key)] = row.name;
    js += "export const EVENTS = " + events.dump() + ";\n";
    if (!write(argv[1], js) || !write(argv[2], view.dump(2) + "\n")) {
        std::fprintf(stderr, "page_names: couldn't write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
