#pragma once
// The user's persistent choices: 56 keys, stored as settings.json. One table (settings.cpp)
// drives the defaults, the reader, the writer and the checks of the page command "set".
//
// Only ever read or changed under the state lock of App; readers copy what they need.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexlo::app {

struct BarPosition {
    std::int32_t x = 0, y = 0;
    bool operator==(const BarPosition&) const = default;
};

// The last rectangle snipped: the source id of its screen and left, top, right, bottom.
struct SnipArea {
    std::string screen;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const SnipArea&) const = default;
};

// Field names are the keys of settings.json, so that code and file read alike.
struct Settings {
    bool mic = true;
    bool systemAudio = true;
    bool camera = false;
    std::string shape = "circle";
    std::string size = "M";
    std::string corner = "br";
    std::string resolution = "original";
    std::uint32_t fps = 30;
    std::string fileSize = "balanced";
    std::optional<std::string> outputDir;
    bool copyAfterSave = false;
    bool clickEffect = true;
    bool clickSound = false;
    bool cursorHighlight = false;
    std::optional<BarPosition> bar;
    std::optional<std::string> lastSource;
    std::optional<std::string> micDevice;
    bool micAutoLevel = true;
    bool micNoiseRemoval = true;
    std::string inlaySize = "M";
    std::string inlayCorner = "tr";
    std::string penColor = "#FF3B30";
    bool penFade = true;
    bool transcribeAuto = false;
    bool transcribeAccurate = false;
    bool transcribeEnglish = true;
    std::string captionSize = "M";
    bool captionTop = false;
    bool captionOutline = false;
    std::optional<std::string> gpu;
    bool clips = false;
    std::uint32_t clipSeconds = 120;
    std::string clipHotkey = "ctrl+alt+c";
    std::optional<std::string> clipScreen;
    std::string clipResolution = "original";
    std::string clipFileSize = "balanced";
    std::uint32_t clipFps = 60;
    bool clipSystemAudio = true;
    bool clipMic = true;
    bool clipSound = true;
    std::optional<std::string> clipOutputDir;
    bool startWithWindows = false;
    std::string snipHotkey = "ctrl+alt+s";
    bool snipPrintScreen = false;
    bool snipEditor = true;
    bool snipCopy = true;
    bool snipSave = true;
    bool snipPointer = false;
    std::string snipFormat = "png";
    std::optional<std::string> snipOutputDir;
    std::string snipMode = "rect";
    std::optional<SnipArea> snipLastArea;
    nlohmann::json snipStyles = nlohmann::json::object();
    std::uint32_t snipDelay = 0;
    std::string barMode = "record";
    bool autoUpdate = true;

    bool operator==(const Settings&) const = default;
};

// Nesting deeper than this fails a read of settings.json.
inline constexpr int kMaxSettingsDepth = 128;

Settings settings_default();

// Reads settings.json's text. Strict: one JSON object and only white space after it, no
// byte-order mark, no key twice, every known key in its kind's form, nesting at most 128.
// Unknown keys are skipped. Any fault fails the whole read.
[[nodiscard]] Result<Settings> deserialize_settings(std::string_view text);

// The pretty form of settings.json: two spaces per level, all 56 keys in table order, no
// line break after the closing brace.
std::string serialize_settings(const Settings& settings);

// The record as the View shows it: an object with the 56 keys in table order.
nlohmann::ordered_json settings_json(const Settings& settings);

// The page command "set": stores `value` into `key` when the key is settable and the value
// lies in its domain. Returns whether it was stored.
bool set_setting(Settings& settings, std::string_view key, const nlohmann::json& value);

// Counts read from the file are kept as they are; users that need a working value call these.
std::uint32_t usable_fps(std::uint32_t fps);
std::uint32_t usable_clip_seconds(std::uint32_t seconds);

} // namespace vexlo::app
