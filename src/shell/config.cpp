#include "shell/config.hpp"

#include <string>

#include "base/identity.hpp"

namespace vexlo::ui {
extern const platform::desktop::AssetTable assets;
}

namespace vexlo::shell {

namespace desktop = platform::desktop;

desktop::UpdaterConfig updater_config() {
    return {.endpoint = VEXLO_UPDATE_ENDPOINT, .pubkey = VEXLO_UPDATE_PUBKEY, .install_mode = "passive"};
}

Result<desktop::AppContext> build_context() {
    desktop::AppContext context;
    context.identifier = std::string(kIdentifier);
    context.product_name = std::string(kProductName);
    context.version = std::string(kVersion);
    context.assets = &ui::assets;
    if (context.assets->assets.empty())
        return fail("The program was built without its pages.");
    context.csp = {
        "default-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob:",
        "script-src 'self'",
        "connect-src vexlo://localhost/__ipc/ vexlo://localhost/__fw/",
        "media-src 'self' file:",
    };
    // Pages may listen, emit, build menus and ask for file addresses (the default set), and
    // drag, retitle, close and destroy their own window, say when it has drawn and ask for the
    // pointer's last path in it; placement stays with the program.
    context.capability = {
        .windows = {"bar", "bubble", "card", "draw", "edit", "frame", "inlay", "trim", "pin-*", "snip-*"},
        .permissions = {"event:emit", "event:listen", "menu:popup", "path:file-url", "window:start-dragging",
                        "window:set-title", "window:close", "window:destroy", "window:on-close-requested",
                        "window:drawn", "window:drag-path"},
    };
    return context;
}

} // namespace vexlo::shell
