#include "app/recording/mic_commands.hpp"

#include <mutex>

#include "app/core/events.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "base/thread.hpp"
#include "engine/mics.hpp"

namespace vexlo::app {

namespace {

std::optional<std::string> mic_device(App& app) {
    return app.state.lock()->settings.micDevice;
}

// The presence check's answer and the App it goes to, whichever comes first waiting for the
// other.
struct MicPresence {
    std::once_flag started;
    std::mutex lock; // guards answer and app
    std::optional<bool> answer;
    App* app = nullptr;
};

MicPresence& mic_presence() {
    static MicPresence presence;
    return presence;
}

void store_mic_presence(App& app, bool has_mic) {
    app.state.lock()->hasMic = has_mic;
    publish(app);
}

} // namespace

void list_mics_cmd(App& app, platform::desktop::CommandCall& call) {
    const auto list = engine::list_mics();
    app.state.lock()->hasMic = !list.mics.empty();
    call.reply.json(engine::mics_json(list));
}

void start_mic_presence_probe() {
    auto& presence = mic_presence();
    std::call_once(presence.started, [&presence] {
        // Parked: a sound server that doesn't answer must not hold up the end of the program.
        run_parked("mic-presence", [&presence] {
            const bool has_mic = engine::has_default_mic();
            App* app = nullptr;
            {
                std::scoped_lock hold(presence.lock);
                presence.answer = has_mic;
                app = presence.app;
            }
            if (app)
                store_mic_presence(*app, has_mic);
        });
    });
}

void deliver_mic_presence(App& app) {
    start_mic_presence_probe();
    auto& presence = mic_presence();
    std::optional<bool> answer;
    {
        std::scoped_lock hold(presence.lock);
        presence.app = &app;
        answer = presence.answer;
    }
    if (answer)
        app.state.lock()->hasMic = *answer; // setup publishes it with the rest
}

void start_mic_meter(App& app) {
    engine::start_mic_meter(mic_device(app), [](double level) { emit(Event::MicLevel, level); });
}

void stop_mic_meter(App&) {
    engine::stop_mic_meter();
}

void set_mic_volume(App& app, const std::optional<nlohmann::json>& arg, engine::VolumeDone done) {
    engine::set_mic_volume(mic_device(app), engine::mic_volume_arg(arg), std::move(done));
}

void turn_up_mic(App& app) {
    engine::set_mic_volume(mic_device(app), 1.0f);
}

} // namespace vexlo::app
