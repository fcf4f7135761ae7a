#pragma once
// Changing one setting on request: the page command "set" and the tray's check items.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/core/app_types.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// Checks the value against the key's domain and stores it under the state lock, refreshes
// the live flags and the adapter preference, saves settings.json, runs the key's side
// effects (the changeable shortcuts follow their settings here) and publishes. A refused
// key or value changes nothing and reports nothing; a value too large to keep in
// settings.json changes nothing and gives its sentence. Main thread.
Result<void> apply_setting(App& app, std::string_view key, const nlohmann::json& value);

// How each of the bar's sentences about the camera bubble without a picture ends: the camera
// turned off takes such a sentence away.
inline constexpr std::string_view kBubbleLeftOut = ", so the camera bubble is left out of recordings.";

} // namespace vexlo::app
