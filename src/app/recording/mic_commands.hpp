#pragma once
// The microphone services of the control bar: the page command list_mics, the start-up
// presence check, and the functions behind the actions "meterStart", "meterStop",
// "micVolume" and "Turn up" (which sends "micVolume" 1). Each takes the state lock only to
// read or write its one field, and publishes nothing.
#include <nlohmann/json.hpp>
#include <optional>

#include "app/core/app_types.hpp"
#include "base/result.hpp"
#include "engine/mics.hpp"
#include "platform/desktop/command.hpp"

namespace vexlo::app {

// list_mics: answers {"mics": [{"id", "name", "volume"}], "default"} with the default first,
// and stores whether any microphone is there as hasMic. Task-pool thread.
void list_mics_cmd(App& app, platform::desktop::CommandCall& call);

// Whether a default microphone exists, asked on a thread of its own, as the sound server may
// take a while to answer: started as early as the program can (before the display is opened),
// it runs beside the start and holds nothing up. Once both the answer and the App are there
// (deliver_mic_presence, from setup, which publishes the state itself), the answer goes into
// hasMic, and is published when it comes later. Starting it again does nothing. Any thread.
void start_mic_presence_probe();
void deliver_mic_presence(App& app);

// "meterStart": "mic-level" to the bar every 60 ms from micDevice (else the default
// microphone); ends the meter that ran before. Returns at once. Main thread; no lock held.
void start_mic_meter(App& app);
// "meterStop": ends the meter that runs. Returns at once.
void stop_mic_meter(App& app);

// "micVolume": a JSON number, clamped to 0..1, set on micDevice (else the default microphone),
// the newest value asked for winning. Anything but a number counts as 1. Returns at once;
// `done` hears the volume that took effect, on the volume thread.
void set_mic_volume(App& app, const std::optional<nlohmann::json>& arg, engine::VolumeDone done = {});
// "Turn up": full volume for the used microphone.
void turn_up_mic(App& app);

} // namespace vexlo::app
