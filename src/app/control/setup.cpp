#include "app/control/setup.hpp"
#include "app/recording/clips.hpp"

#include "app/control/quit.hpp"
#include "app/control/shortcuts.hpp"
#include "app/control/tray_choices.hpp"
#include "app/core/folders.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/core/view.hpp"
#include "app/desktop/bar.hpp"
#include "app/desktop/hit_test.hpp"
#include "app/desktop/tray_menu.hpp"
#include "app/desktop/updates.hpp"
#include "app/recording/encoder_watchdog.hpp"
#include "app/recording/inlay.hpp"
#include "app/recording/mic_commands.hpp"
#include "app/snipping/editor_window.hpp"
#include "app/snipping/snip_finish.hpp"
#include "app/snipping/snip_start.hpp"
#include "base/log.hpp"
#include "engine/gpu.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/x11/capture.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

namespace {

// The estimates in the View are for the primary screen; its size is read here, on the main
// thread, and again whenever the monitors change.
void track_primary_screen() {
    auto refresh = [] {
        for (const auto& m : desktop::monitors())
            if (m.primary)
                set_primary_screen_size(static_cast<std::uint32_t>(m.bounds.width()),
                                        static_cast<std::uint32_t>(m.bounds.height()));
    };
    refresh();
    desktop::on_monitors_changed([refresh] {
        refresh();
        publish(the_app());
    });
}

} // namespace

Result<void> setup(desktop::Application& desktop) {
    // Every top-level gets a backing picture, so frames can be composed without our own
    // windows and a covered window still records.
    if (auto redirected = platform::x11::redirect_top_levels(); !redirected)
        log_line("capture", "{}", redirected.error());

    Settings settings = load_settings();
    engine::set_preferred_gpu(settings.gpu);
    track_primary_screen();

    // Before a snip can begin, so none of its files is taken for a leftover.
    settle_snip_leftovers(snips_dir(settings));

    register_app(std::make_unique<App>(desktop, std::move(settings)));
    App& app = the_app();
    {
        auto st = app.state.lock();
        st->publish_targets.inlay_window = create_inlay_window;
    }
    app.updater = updater_config(desktop);
    deliver_mic_presence(app);

    register_fixed_shortcuts(app);
    update_shortcuts(app);

    start_bar_hit_test(app);
    start_encoder_watchdog(app);

    bool clips;
    NewestWrite<bool>::Copy autostart; // the entry is written afresh, as the program may have moved
    {
        auto st = app.state.lock();
        clips = st->settings.clips;
        if (st->settings.startWithWindows)
            autostart = app.autostart_file.copy(true);
    }
    app.autostart_file.write(autostart);
    const auto& args = desktop.args();
    const bool tray_arg = std::find(args.begin(), args.end(), "--tray") != args.end();
    // Started for the tray (or with clips on, which run there) on a desktop that shows none, the
    // bar shows: hidden, nothing would say the program runs or how to reach it. It goes once a
    // tray shows the icon.
    const bool in_tray = (clips || tray_arg) && desktop::tray_host_present();
    // The snip overlays' and the editor's pages load once the bar's page has drawn (the pages
    // share one web process, and the bar is what the start shows), so that a snip only hands them
    // its pictures. A snip before that makes its overlay itself.
    app.after_bar_drawn = [&app] {
        prepare_snip_overlays();
        prepare_editor(app);
    };
    if (in_tray) {
        publish(app);
        prepare_bar(app);
    } else {
        show_bar(app);
    }
    {
        auto st = app.state.lock();
        using enum AppState::BarForTray;
        st->bar_until_tray = in_tray ? No : tray_arg ? TrayStart : clips ? Clips : No;
        // Clips that can't run (no hardware encoder) leave a start like any other: the bar shows.
        st->bar_waits_for_clips = clips && !tray_arg && in_tray;
    }
    if (clips)
        start_clips(app);

    // The tray is built on the main loop's next turn, right after "ready" and after the bar's
    // window is made (show_bar and prepare_bar made that the turn's first step), so the bar's web
    // process starts while the tray's pictures and menu are made. A take begun by then shows in
    // it, as publish brings it in line with the state.
    desktop::MainThread::post([&app] {
        if (auto tray = build_tray(app, [&app](std::string_view id) { on_tray_menu(app, id); }); !tray) {
            log_line("tray", "{}", tray.error());
            quit_app(app);
            return;
        }
        publish(app);
    });
    start_update_checker(app);
    log_text("ready");

    // After the start, not in its way: the encoder is chosen (which may load the recording
    // libraries, else loaded once the bar has drawn; app/bar).
    app.jobs.start("encoder-probe", [&app] {
        auto choice = engine::choose_encoder_gpu();
        log_line("encoder", "{} ({})", choice.name, choice.hardware ? "hardware" : "software");
        publish(app);
    });
    return {};
}

} // namespace vexlo::app
