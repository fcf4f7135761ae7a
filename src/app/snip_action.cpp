#include "app/snip_action.hpp"

#include <algorithm>
#include <array>

#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"

namespace vexlo::app {

namespace {

namespace desktop = platform::desktop;

constexpr std::string_view kCopyFailed = "Couldn't copy it. Try again.";

struct Request {
    const std::optional<std::string>& id;
    std::string_view text; // empty when none came
};

using SnipAction = Result<void> (*)(App& app, const Request& request);

// The text as it came, an empty one included; the overlays copy a colour code with it.
Result<void> copy_text(App&, const Request& request) {
    const std::string text(request.text);
    if (!desktop::MainThread::call([&text] { return desktop::copy_text_to_clipboard(text); }))
        return fail(std::string(kCopyFailed));
    return {};
}

struct SnipActionRow {
    std::string_view name; // matched exactly, letter case included
    SnipAction run;        // null: answered with null, doing nothing yet
};

// The editor's and the card's actions come with those windows.
constexpr std::array<SnipActionRow, 10> kSnipActions{{
    {"copyText", copy_text},
    {"copyFile", nullptr},
    {"copy", nullptr},
    {"pin", nullptr},
    {"new", nullptr},
    {"show", nullptr},
    {"edit", nullptr},
    {"close", nullptr},
    {"saveAs", nullptr},
    {"delete", nullptr},
}};

} // namespace

Result<void> snip_action_cmd(App& app, const std::optional<std::string>& id, std::string_view action,
                             const std::optional<std::string>& text) {
    auto row = std::find_if(kSnipActions.begin(), kSnipActions.end(),
                            [&](const SnipActionRow& r) { return r.name == action; });
    if (row == kSnipActions.end() || !row->run)
        return {};
    return row->run(app, Request{id, text ? std::string_view(*text) : std::string_view()});
}

} // namespace vexlo::app
