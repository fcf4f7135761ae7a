#include "app/control/tray_choices.hpp"

#include <array>
#include <utility>

#include "app/control/actions.hpp"
#include "app/core/state.hpp"
#include "app/desktop/bar.hpp"
#include "base/log.hpp"

namespace vexlo::app {

namespace {

// The action of the one action table (actions.cpp) that each menu item runs. The ids are the
// menu's own: publish changes an item's text or mark through them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kItemActions{{
    {"show", "show"},
    {"record", "toggleRecording"},
    {"saveClip", "saveClip"},
    {"clips", "toggleClips"},
    {"snip", "snipNow"},
    {"snipIn5", "snipIn5"},
    {"mic", "toggleMic"},
    {"system", "toggleSystemAudio"},
    {"camera", "toggleCamera"},
    {"folder", "openFolder"},
    {"clipsFolder", "openClipsFolder"},
    {"snipsFolder", "openSnipsFolder"},
    {"update", "update"},
    {"quit", "quit"},
}};

} // namespace

void on_tray_menu(App& app, std::string_view id) {
    for (const auto& [item, action] : kItemActions)
        if (item == id)
            // No page waits on a tray item: its refusal ("No program is set to open folders.")
            // shows in the bar, brought up for it, as a press in the bar would show it.
            return run_action(app, action, std::nullopt, [&app, action](Result<nlohmann::json> done) {
                if (done || done.error() == "cancelled")
                    return;
                log_line("tray", "{}: {}", action, done.error());
                app.state.lock()->error = done.error();
                show_bar(app);
            });
}

} // namespace vexlo::app
