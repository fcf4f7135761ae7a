#pragma once
// The microphones as the control bar sees them: the list with names and volumes, whether a
// default microphone exists, the level meter and the volume setter. Each does its server work
// on a thread of its own or on the calling worker thread; none takes an application lock.
//
//     auto mics = list_mics();                       // worker thread; the default comes first
//     start_mic_meter(device, [](double level) { emit_to("bar", "mic-level", level); });
//     stop_mic_meter();
//     set_mic_volume(device, 0.8f, [](Result<float> now) { ... });  // returns at once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::engine {

struct MicInfo {
    std::string id;              // what the setting micDevice stores
    std::string name;            // empty when unknown
    std::optional<float> volume; // 0..1; none when unknown
};

struct MicList {
    std::vector<MicInfo> mics;             // the default first, then the server's order
    std::optional<std::string> default_id; // none when there is no default microphone
};

// Asks the sound server; blocks up to 3 s. No server: an empty list with no default.
MicList list_mics();

// Moves the default microphone to the front; the others keep their order.
void put_default_first(MicList& list);

// The answer of the page command list_mics: {"mics": [{"id", "name", "volume"}], "default"},
// a volume that is absent or not finite as null.
nlohmann::json mics_json(const MicList& list);

// Whether a default microphone exists (a monitor of speakers doesn't count). Blocks up to 3 s.
bool has_default_mic();

// Starts the level meter on `device` (else the default microphone), ending the one that runs.
// Every 60 ms `emit` gets the peak of the last 60 ms (0..1), or -1.0 once when no microphone
// opens. `emit` runs on the meter's own thread. Any thread; returns at once.
using LevelSink = std::function<void(double level)>;
void start_mic_meter(const std::optional<std::string>& device, LevelSink emit);
// Ends the meter that runs, if any, within 60 ms. Any thread; returns at once.
void stop_mic_meter();

// The value of the action "micVolume": a JSON number clamped to 0..1; anything else counts as
// 1, the full volume that "Turn up" asks for.
[[nodiscard]] float mic_volume_arg(const std::optional<nlohmann::json>& arg);

// Sets the volume of `device` (the default microphone when none, or when it isn't connected)
// to `value` on the volume thread and returns at once. One change is in flight at a time;
// requests still waiting when a newer one arrives are replaced by it (latest wins). `done`,
// when given, runs on the volume thread once this request or the one that replaced it was
// applied, with the volume the microphone then has (0..1) or the failure.
using VolumeDone = std::move_only_function<void(Result<float>)>;
void set_mic_volume(const std::optional<std::string>& device, float value, VolumeDone done = {});
// Waits until every volume request so far has been applied (tests, quitting).
void flush_mic_volume();

} // namespace vexlo::engine
