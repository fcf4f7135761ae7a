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

#include "base/json.hpp"
#include "base/result.hpp"
#include "engine/encoder_config.hpp"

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

// Field names are the keys of settings.json, so that code and file read alike. Each key's
// default, and the values "set" accepts for it, are in its row of the table (settings.cpp).
// Texts are kept as the file or "set" gave them, so a text written by hand that "set" would
// not offer survives the next save; the engine reads the recording choices from them through
// resolution_of and file_size_of.
struct Settings {
    Settings(); // every key at its default

    bool mic;
    bool systemAudio;
    bool camera;
    std::string shape;
    std::string size;
    std::string corner;
    std::string resolution;
    std::uint32_t fps;
    std::string fileSize;
    std::optional<std::string> outputDir;
    bool copyAfterSave;
    bool clickEffect;
    bool clickSound;
    bool cursorHighlight;
    std::optional<BarPosition> bar;
    std::optional<std::string> lastSource;
    std::optional<std::string> micDevice;
    bool micAutoLevel;
    bool micNoiseRemoval;
    std::string inlaySize;
    std::string inlayCorner;
    std::string penColor;
    bool penFade;
    bool transcribeAuto;
    bool transcribeAccurate;
    bool transcribeEnglish;
    std::string captionSize;
    bool captionTop;
    bool captionOutline;
    std::optional<std::string> gpu;
    bool clips;
    std::uint32_t clipSeconds;
    std::string clipHotkey;
    std::optional<std::string> clipScreen;
    std::string clipResolution;
    std::string clipFileSize;
    std::uint32_t clipFps;
    bool clipSystemAudio;
    bool clipMic;
    bool clipSound;
    std::optional<std::string> clipOutputDir;
    bool startWithWindows;
    std::string snipHotkey;
    bool snipPrintScreen;
    bool snipEditor;
    bool snipCopy;
    bool snipSave;
    bool snipPointer;
    std::string snipFormat;
    std::optional<std::string> snipOutputDir;
    std::string snipMode;
    std::optional<SnipArea> snipLastArea;
    nlohmann::json snipStyles;
    std::uint32_t snipDelay;
    std::string barMode;
    bool autoUpdate;

    bool operator==(const Settings&) const = default;
};

// Nesting deeper than this fails a read of settings.json.
inline constexpr int kMaxSettingsDepth = kMaxJsonDepth;
// The longest text "set" stores (a microphone, an adapter, a screen, a shortcut), in bytes.
inline constexpr std::size_t kMaxSettingText = 1024;
// The most bytes the snip styles may take up in settings.json. With every text at its longest
// the file stays well under kMaxSettingsBytes, which the reader refuses past.
inline constexpr std::size_t kMaxSnipStylesBytes = 512 * 1024;

Settings settings_default();

// Reads settings.json's text. Strict: one JSON object (or an array of the values in table
// order) and only white space after it, no byte-order mark, no NUL byte, no key twice, every
// known key in its kind's form, nesting at most 128. Unknown keys are skipped. Any fault fails
// the whole read.
[[nodiscard]] Result<Settings> deserialize_settings(std::string_view text);

// The pretty form of settings.json: two spaces per level, all 56 keys in table order, no
// line break after the closing brace.
std::string serialize_settings(const Settings& settings);

// The record as the View shows it: an object with the 56 keys in table order.
nlohmann::ordered_json settings_json(const Settings& settings);

// Who reacts when a setting changes: each row of the settings table names its own.
enum class Reacts : std::uint16_t {
    None = 0,
    ClipsOnOff = 1 << 0,   // the clips ring starts or stops, its errors cleared
    ClipsRing = 1 << 1,    // a running clips ring starts again with the new value
    ClipShortcut = 1 << 2, // the clip shortcut's error is cleared
    SnipShortcut = 1 << 3, // the snip shortcut's error is cleared
    Shortcuts = 1 << 4,    // the changeable shortcuts are registered again
    Autostart = 1 << 5,    // the autostart entry is written again
    Mic = 1 << 6,          // a recording without a microphone gets one
    Bubble = 1 << 7,       // the camera bubble takes its new size or corner
    Inlay = 1 << 8,        // the inlay takes its new size or corner
    SnipMode = 1 << 9,     // the pages hear the new snip mode
    Camera = 1 << 10,      // turned off, the camera's own sentence on the bar goes with it
};
constexpr Reacts operator|(Reacts a, Reacts b) {
    return static_cast<Reacts>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr bool reacts(Reacts set, Reacts one) {
    return (static_cast<std::uint16_t>(set) & static_cast<std::uint16_t>(one)) != 0;
}

// A check a value must pass that only the running program can make; a value that fails it is
// left unstored without a word, as a choice that went away meanwhile.
enum class SettingCheck {
    None,
    Capturable, // a text names a screen, window or area that can be captured now (null: the primary)
};

struct SettingReactions {
    Reacts reacts = Reacts::None;
    SettingCheck check = SettingCheck::None;
};

// What the row of `key` names; nothing for a key the table doesn't have.
SettingReactions reactions_of(std::string_view key);

// The values "set" offers for each key with a list of them, in the table's order: the choices
// the pages show ({"fps": [30, 60], "penColor": ["#FF3B30", ...], ...}).
nlohmann::ordered_json setting_choices();

// The page command "set": stores `value` into `key` when the key is settable and the value
// lies in its domain, and says whether it did. A value too long or too large to keep in
// settings.json is refused with a sentence, so no accepted value can make the file unreadable.
[[nodiscard]] Result<bool> set_setting(Settings& settings, std::string_view key, const nlohmann::json& value);

// The recording choices as the engine takes them: a number caps the picture's height, and any
// other text ("original", or one written by hand) keeps the captured size; "smaller" and
// "best" pick those quality levels, any other text the balanced one.
engine::Resolution resolution_of(std::string_view text);
engine::FileSize file_size_of(std::string_view text);

// The count to work with: counts read from the file are kept as they are, so where one is
// used, a count outside its row's usable range counts as the row's default.
std::uint32_t usable_count(const Settings& settings, std::uint32_t Settings::*field);

} // namespace vexlo::app
