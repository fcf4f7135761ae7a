#include "app/recording/mic_commands.hpp"

#include "app/core/events.hpp"
#include "app/core/state.hpp"
#include "engine/mics.hpp"

namespace vexlo::app {

namespace {

std::optional<std::string> mic_device(App& app) {
    return app.state.lock()->settings.micDevice;
}

} // namespace

void list_mics_cmd(App& app, platform::desktop::CommandCall& call) {
    const auto list = engine::list_mics();
    app.state.lock()->hasMic = !list.mics.empty();
    call.reply.json(engine::mics_json(list));
}

bool has_default_mic() {
    return engine::has_default_mic();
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
