#pragma once
// The microphones of the sound server: listing, the default one, and their volume. Each call
// opens a connection of its own, blocks up to 3 s and may run on any thread. A monitor source
// (the sound of a sink) is never a microphone here.
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::audio {

struct Microphone {
    std::string id;              // the source name; what the setting micDevice stores
    std::string name;            // the friendly name; empty when the server gives none
    std::optional<float> volume; // 0..1, the loudest channel; none when unknown
};

struct Microphones {
    std::vector<Microphone> mics;          // in the server's order
    std::optional<std::string> default_id; // none when the default source is missing or a monitor
};

[[nodiscard]] Result<Microphones> list_microphones();

// The default microphone's id, none when there is none (or the default source is a monitor).
[[nodiscard]] Result<std::optional<std::string>> default_microphone();

// Sets the volume of microphone `id` to `scalar` (0..1), keeping the balance between its
// channels, and gives the volume the server then reports (0..1). With no `id`, or one that
// isn't a connected microphone, the default microphone's volume is set. No microphone at all
// is an error.
[[nodiscard]] Result<float> set_microphone_volume(const std::optional<std::string>& id, float scalar);

} // namespace vexlo::platform::audio
