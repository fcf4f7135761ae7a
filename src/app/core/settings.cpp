/*
 * Turns the settings record into JSON and back, and changes one setting by key, all driven by the
 * table kRows. A row ties a key to a member pointer of Settings, its default, its allowed values
 * and what a change sets off; std::visit on that pointer picks the overload for the field's type.
 * Loading starts from the defaults and checks only a value's form, while set_setting goes by the
 * row's rule, so a loaded record can hold values that "set" would turn down. usable_count and the
 * two text converters deal with those when a setting is used. No function here takes a lock.
 */
#include "app/core/settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

namespace vexlo::app {

namespace {

using json = nlohmann::json;
using Field = std::variant<bool Settings::*, std::uint32_t Settings::*, std::string Settings::*,
                           std::optional<std::string> Settings::*, std::optional<BarPosition> Settings::*,
                           std::optional<SnipArea> Settings::*, json Settings::*>;

// How "set" treats a key.
enum class SetRule {
    Flag,         // any value; a JSON bool is stored, anything else stores false
    PrintScreen,  // as Flag; storing true also turns startWithWindows on
    Listed,       // one of the row's texts or counts, exactly
    OptionalText, // a string is stored, even empty; anything else stores null
    Shortcut,     // a non-empty string, stored as sent
    Styles,       // a JSON object, stored whole
    Never,        // changed only by the program
};

// A key's default: a flag, a count or a text; none for the keys that start empty (null, or
// the empty object of snipStyles).
using Default = std::variant<std::monostate, bool, std::uint32_t, std::string_view>;

// The counts a user of a key can work with. A stored count outside it counts as the default.
struct Range {
    // Both ends belong to the range. A row that leaves it out accepts any stored count, as
    // snipDelay does.
    std::uint32_t min = 0, max = std::numeric_limits<std::uint32_t>::max();
};

// One setting. `set` must suit the type of `field`: set_setting takes the member out with std::get
// for the type the rule implies, so a Flag row on a text field would throw
// std::bad_variant_access. Most rows are filled by position, which is why a row with counts passes
// {} for its texts first.
struct Row {
    std::string_view key;
    Field field;
    SetRule set;
    Reacts reacts = Reacts::None;
    Default default_value = {};
    std::span<const std::string_view> texts = {};
    std::span<const std::uint32_t> counts = {};
    Range usable = {};
    // Not applied by set_setting; reactions_of hands it to the caller.
    SettingCheck check = SettingCheck::None;
};

// set_setting compares these lists byte for byte, so "m" is no size, and setting_choices gives
// them out in the order written here.
constexpr std::string_view kShapes[] = {"circle", "rounded", "square"};
constexpr std::string_view kSizes[] = {"S", "M", "L"};
constexpr std::string_view kCorners[] = {"tl", "tr", "bl", "br"};
constexpr std::string_view kResolutions[] = {"original", "1440", "1080", "720"};
constexpr std::string_view kFileSizes[] = {"smaller", "balanced", "best"}; // in engine::FileSize's order
constexpr std::string_view kPenColors[] = {"#FF3B30", "#FFCC00", "#34C759", "#0A84FF", "#FFFFFF"};
constexpr std::string_view kSnipFormats[] = {"png", "jpg"};
constexpr std::string_view kSnipModes[] = {"rect", "window", "screen", "free"};
constexpr std::string_view kBarModes[] = {"record", "snip", "clips"};
constexpr std::uint32_t kFps[] = {30, 60};
constexpr std::uint32_t kClipSeconds[] = {30, 60, 120, 300};
constexpr std::uint32_t kSnipDelays[] = {0, 3, 5, 10};
// "set" offers only kFps, but a frame rate written into the file by hand is recorded as it is
// within these limits.
constexpr Range kUsableFps = {1, 240};

using S = Settings;
using R = Reacts;
// The order is part of the file format: a settings.json that holds an array is read by position,
// so moving or inserting a row would put older values into the wrong fields. A new row goes at the
// end, and the array's size grows with it; a slot left unfilled has a flag field without a default
// and stops the build through defaults_fit.
constexpr std::array<Row, 56> kRows{{
    {"mic", &S::mic, SetRule::Flag, R::Mic, true},
    {"systemAudio", &S::systemAudio, SetRule::Flag, R::None, true},
    {"camera", &S::camera, SetRule::Flag, R::Camera, false},
    {"shape", &S::shape, SetRule::Listed, R::None, "circle", kShapes},
    {"size", &S::size, SetRule::Listed, R::Bubble, "M", kSizes},
    {"corner", &S::corner, SetRule::Listed, R::Bubble, "br", kCorners},
    {"resolution", &S::resolution, SetRule::Listed, R::None, "original", kResolutions},
    {"fps", &S::fps, SetRule::Listed, R::None, 30u, {}, kFps, kUsableFps},
    {"fileSize", &S::fileSize, SetRule::Listed, R::None, "balanced", kFileSizes},
    {"outputDir", &S::outputDir, SetRule::Never, R::None},
    {"copyAfterSave", &S::copyAfterSave, SetRule::Flag, R::None, false},
    {"clickEffect", &S::clickEffect, SetRule::Flag, R::None, true},
    {"clickSound", &S::clickSound, SetRule::Flag, R::None, false},
    {"cursorHighlight", &S::cursorHighlight, SetRule::Flag, R::None, false},
    {"bar", &S::bar, SetRule::Never, R::None},
    {"lastSource", &S::lastSource, SetRule::Never, R::None},
    {"micDevice", &S::micDevice, SetRule::OptionalText, R::ClipsRing},
    {"micAutoLevel", &S::micAutoLevel, SetRule::Flag, R::None, true},
    {"micNoiseRemoval", &S::micNoiseRemoval, SetRule::Flag, R::None, true},
    {"inlaySize", &S::inlaySize, SetRule::Listed, R::Inlay, "M", kSizes},
    {"inlayCorner", &S::inlayCorner, SetRule::Listed, R::Inlay, "tr", kCorners},
    {"penColor", &S::penColor, SetRule::Listed, R::None, "#FF3B30", kPenColors},
    {"penFade", &S::penFade, SetRule::Flag, R::None, true},
    {"transcribeAuto", &S::transcribeAuto, SetRule::Flag, R::None, false},
    {"transcribeAccurate", &S::transcribeAccurate, SetRule::Flag, R::None, false},
    {"transcribeEnglish", &S::transcribeEnglish, SetRule::Flag, R::None, true},
    {"captionSize", &S::captionSize, SetRule::Listed, R::None, "M", kSizes},
    {"captionTop", &S::captionTop, SetRule::Flag, R::None, false},
    {"captionOutline", &S::captionOutline, SetRule::Flag, R::None, false},
    {"gpu", &S::gpu, SetRule::OptionalText, R::None},
    {"clips", &S::clips, SetRule::Flag, R::ClipsOnOff | R::Shortcuts, false},
    {"clipSeconds", &S::clipSeconds, SetRule::Listed, R::ClipsRing, 120u, {}, kClipSeconds, {1, 3600}},
    {"clipHotkey", &S::clipHotkey, SetRule::Shortcut, R::ClipShortcut | R::Shortcuts, "ctrl+alt+c"},
    {.key = "clipScreen",
     .field = &S::clipScreen,
     .set = SetRule::OptionalText,
     .reacts = R::ClipsRing,
     .check = SettingCheck::Capturable},
    {"clipResolution", &S::clipResolution, SetRule::Listed, R::ClipsRing, "original", kResolutions},
    {"clipFileSize", &S::clipFileSize, SetRule::Listed, R::ClipsRing, "balanced", kFileSizes},
    {"clipFps", &S::clipFps, SetRule::Listed, R::ClipsRing, 60u, {}, kFps, kUsableFps},
    {"clipSystemAudio", &S::clipSystemAudio, SetRule::Flag, R::None, true},
    {"clipMic", &S::clipMic, SetRule::Flag, R::ClipsRing, true},
    {"clipSound", &S::clipSound, SetRule::Flag, R::None, true},
    {"clipOutputDir", &S::clipOutputDir, SetRule::Never, R::None},
    {"startWithWindows", &S::startWithWindows, SetRule::Flag, R::Autostart, false},
    {"snipHotkey", &S::snipHotkey, SetRule::Shortcut, R::SnipShortcut | R::Shortcuts, "ctrl+alt+s"},
    {"snipPrintScreen", &S::snipPrintScreen, SetRule::PrintScreen,
     R::SnipShortcut | R::Shortcuts | R::Autostart, false},
    {"snipEditor", &S::snipEditor, SetRule::Flag, R::None, true},
    {"snipCopy", &S::snipCopy, SetRule::Flag, R::None, true},
    {"snipSave", &S::snipSave, SetRule::Flag, R::None, true},
    {"snipPointer", &S::snipPointer, SetRule::Flag, R::None, false},
    {"snipFormat", &S::snipFormat, SetRule::Listed, R::None, "png", kSnipFormats},
    {"snipOutputDir", &S::snipOutputDir, SetRule::Never, R::None},
    {"snipMode", &S::snipMode, SetRule::Listed, R::SnipMode, "rect", kSnipModes},
    {"snipLastArea", &S::snipLastArea, SetRule::Never, R::None},
    {"snipStyles", &S::snipStyles, SetRule::Styles, R::None},
    {"snipDelay", &S::snipDelay, SetRule::Listed, R::None, 0u, {}, kSnipDelays},
    {"barMode", &S::barMode, SetRule::Listed, R::None, "record", kBarModes},
    {"autoUpdate", &S::autoUpdate, SetRule::Flag, R::None, true},
}};

// Each default has its field's kind, is one of the values its row lists and lies in its
// usable range, so the defaults survive a round trip through "set" and the readers.
template <typename T> constexpr bool default_fits(T Settings::*, const Row& row) {
    const Default& d = row.default_value;
    if constexpr (std::is_same_v<T, bool>) {
        return std::holds_alternative<bool>(d);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        if (!std::holds_alternative<std::uint32_t>(d))
            return false;
        const auto n = std::get<std::uint32_t>(d);
        // clipSeconds passes with 120, which lies in 1 to 3600 and is listed. A default of 90
        // would fail on the list and 0 on the range. A row without a list is held to the range
        // alone.
        return n >= row.usable.min && n <= row.usable.max &&
               (row.counts.empty() || std::find(row.counts.begin(), row.counts.end(), n) != row.counts.end());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!std::holds_alternative<std::string_view>(d))
            return false;
        const auto text = std::get<std::string_view>(d);
        // A text without a list, such as clipHotkey, may have any default.
        return row.texts.empty() || std::find(row.texts.begin(), row.texts.end(), text) != row.texts.end();
    } else {
        // Optional fields and the styles start empty, so their rows must leave the default out;
        // put_default would ignore one given here.
        return std::holds_alternative<std::monostate>(d);
    }
}

// Evaluated during the build. Because a row that doesn't fit stops the build, put_default and
// usable_count can call std::get on a default without testing its kind first.
consteval bool defaults_fit() {
    for (const auto& row : kRows)
        if (!std::visit([&](auto member) { return default_fits(member, row); }, row.field))
            return false;
    return true;
}
static_assert(defaults_fit(), "a settings row's default doesn't fit its field or its listed values");

// A field set to its row's default, one overload per field kind.
void put_default(bool& out, const Default& d) {
    out = std::get<bool>(d);
}
void put_default(std::uint32_t& out, const Default& d) {
    out = std::get<std::uint32_t>(d);
}
void put_default(std::string& out, const Default& d) {
    // Assigning the view copies the text, so the record owns its strings.
    out = std::get<std::string_view>(d);
}
template <typename T> void put_default(std::optional<T>& out, const Default&) {
    out.reset();
}
// An empty object and not json's own null, so that a fresh record already has the form "set" asks
// of the styles.
void put_default(json& out, const Default&) {
    out = json::object();
}

// Null for an unknown key. Letter case counts. The pointer leads into the constant table, so it
// stays valid for the whole run.
const Row* find_row(std::string_view key) {
    for (const auto& row : kRows)
        if (row.key == key)
            return &row;
    return nullptr;
}

// --- Reading: one function per value form. ---

std::optional<std::int32_t> read_i32(const json& v) {
    // The limit is tested before narrowing, so 2147483648 is refused and doesn't wrap to a
    // negative number. Parsed text stores 40 as unsigned and -40 as signed, hence the two
    // branches.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(n);
    }
    // Fractions end here as well, even 3.0, which the JSON library keeps as a floating-point
    // number.
    return std::nullopt;
}

// The read_value overloads share one contract: false means the value has the wrong form, and `out`
// is then left as it was. Only the form is judged, not whether a row lists the value.
bool read_value(bool& out, const json& v) {
    if (!v.is_boolean())
        return false;
    out = v.get<bool>();
    return true;
}

// A whole number without a sign: parsed text gives an unsigned number, a value built in
// code may carry a signed one.
std::optional<std::uint64_t> read_count(const json& v) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

bool read_value(std::uint32_t& out, const json& v) {
    auto n = read_count(v);
    // A count above 4294967295 is refused here, as the cast below would cut it down to some other
    // number.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(*n);
    return true;
}

bool read_value(std::string& out, const json& v) {
    if (!v.is_string())
        return false;
    out = v.get<std::string>();
    return true;
}

bool read_value(std::optional<std::string>& out, const json& v) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // Null was dealt with above, so what remains must be a string. An empty one is kept and stays
    // distinct from null.
    std::string text;
    if (!read_value(text, v))
        return false;
    out = std::move(text);
    return true;
}

bool read_value(std::optional<BarPosition>& out, const json& v) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_array() || v.size() != 2)
        return false;
    // [-1200, 40] gives x -1200 and y 40. If either number is a fraction or too large, the whole
    // pair is refused.
    auto x = read_i32(v[0]), y = read_i32(v[1]);
    if (!x || !y)
        return false;
    out = BarPosition{*x, *y};
    return true;
}

bool read_value(std::optional<SnipArea>& out, const json& v) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // The form is [screen, [left, top, right, bottom]]. The tests run left to right, so v[0] and
    // v[1] are looked at only once v is known to be an array of two.
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_array() || v[1].size() != 4)
        return false;
    // Collected here first, so a bad third edge can't leave `out` half changed.
    std::int32_t edges[4];
    for (int i = 0; i < 4; ++i) {
        auto n = read_i32(v[1][static_cast<size_t>(i)]);
        if (!n)
            return false;
        edges[i] = *n;
    }
    out = SnipArea{v[0].get<std::string>(), edges[0], edges[1], edges[2], edges[3]};
    return true;
}

bool read_value(json& out, const json& v) {
    out = v;
    return true;
}

// --- Writing. ---

nlohmann::ordered_json write_value(const bool& v) {
    return v;
}
nlohmann::ordered_json write_value(const std::uint32_t& v) {
    return v;
}
nlohmann::ordered_json write_value(const std::string& v) {
    return v;
}
nlohmann::ordered_json write_value(const std::optional<std::string>& v) {
    // Unset is written as null and not as "", which would be read back as a text that is set.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json write_value(const std::optional<BarPosition>& v) {
    return v ? nlohmann::ordered_json::array({v->x, v->y}) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json write_value(const std::optional<SnipArea>& v) {
    if (!v)
        return nullptr;
    // The inner braces become a JSON array, giving the nested form that the reader above takes
    // apart by index.
    return nlohmann::ordered_json::array({v->screen, {v->left, v->top, v->right, v->bottom}});
}
// Bytes that aren't valid UTF-8 are replaced while printing; without that handler dump would
// throw.
nlohmann::ordered_json write_value(const json& v) {
    // Parsed back through text so nested objects keep the sorted order they have here.
    return nlohmann::ordered_json::parse(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

constexpr std::string_view kTextTooLong = "That setting's text is too long to keep.";

// What a value of the record takes up in settings.json: printed as the writer prints it, one
// level in, so every line but the first carries two more spaces.
std::size_t bytes_in_file(const json& value) {
    // {"a":1} prints on three lines as 12 bytes. Its two line breaks add two spaces each, so it
    // counts as 16.
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    return text.size() + 2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

// Every field with a row gets its default from the table, so a default is changed there and
// nowhere else; an initializer in the class would be overwritten here.
Settings::Settings() {
    for (const auto& row : kRows)
        std::visit([&](auto member) { put_default(this->*member, row.default_value); }, row.field);
}

Settings settings_default() {
    return Settings{};
}

// All or nothing: one value of the wrong form fails the whole text, and the partly filled record
// is dropped with it.
Result<Settings> deserialize_settings(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("settings.json starts with a byte-order mark.");
    // Every key means one thing: a key named twice makes the file unusable, not its last value.
    auto document = read_json(text, kMaxSettingsDepth, DuplicateKeys::Refuse);
    if (!document)
        return fail(fmt::format("settings.json can't be read: {}.", document.error()));
    const json& root = *document;
    // Starts with the defaults, which is what a key missing from the file ends up with.
    Settings settings;
    auto read = [&](const Row& row, const json& value) {
        return std::visit([&](auto member) { return read_value(settings.*member, value); }, row.field);
    };
    if (root.is_array()) {
        // The values in table order; the keys after the last one keep their defaults.
        if (root.size() > kRows.size())
            return fail("settings.json holds more values than there are settings.");
        // [false, true] sets mic to false and systemAudio to true and leaves the other 54 settings
        // alone. The size test above keeps kRows[i] within the table.
        for (std::size_t i = 0; i < root.size(); ++i)
            if (!read(kRows[i], root[i]))
                return fail(fmt::format("settings.json has a value of the wrong form for {}.", kRows[i].key));
        return settings;
    }
    if (!root.is_object())
        return fail("settings.json doesn't hold an object.");
    for (const auto& [key, value] : root.items()) {
        const Row* row = find_row(key);
        // An unknown key doesn't spoil the file. It isn't kept either: settings_json writes only
        // the keys of the table.
        if (!row)
            continue;
        if (!read(*row, value))
            return fail("settings.json has a value of the wrong form for " + key + ".");
    }
    return settings;
}

nlohmann::ordered_json settings_json(const Settings& settings) {
    // The ordered type keeps the keys as inserted, so the output follows the table and not the
    // alphabet.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& row : kRows)
        out[std::string(row.key)] =
            std::visit([&](auto member) { return write_value(settings.*member); }, row.field);
    return out;
}

std::string serialize_settings(const Settings& settings) {
    // bytes_in_file measures with this same indent of two, so the two must change together.
    return settings_json(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Only looks up what a change of this key calls for; carrying it out is up to the caller. An
// unknown key gets a default-built answer, not an error.
SettingReactions reactions_of(std::string_view key) {
    const Row* row = find_row(key);
    return row ? SettingReactions{row->reacts, row->check} : SettingReactions{};
}

// True means the value was stored. False means the key is unknown, is the program's own, or
// doesn't take this value. A failure carries a sentence for a text or a set of styles that is too
// big or too deep to keep. The tests come before the assignments, so the record is unchanged in
// the last two cases.
Result<bool> set_setting(Settings& settings, std::string_view key, const json& value) {
    const Row* row = find_row(key);
    if (!row)
        return false;
    switch (row->set) {
    case SetRule::Never:
        return false;
    case SetRule::Flag:
    case SetRule::PrintScreen: {
        bool on = value.is_boolean() && value.get<bool>();
        settings.*std::get<bool Settings::*>(row->field) = on;
        // This goes one way: storing false leaves startWithWindows as it is. The row lists
        // R::Autostart because a second setting can change here.
        if (row->set == SetRule::PrintScreen && on)
            settings.startWithWindows = true;
        return true;
    }
    case SetRule::Listed:
        // Which list the row fills also tells the field's type: texts mean a std::string member,
        // counts a std::uint32_t one.
        if (!row->texts.empty()) {
            if (!value.is_string())
                return false;
            const auto& text = value.get_ref<const std::string&>();
            for (auto allowed : row->texts)
                if (allowed == text) {
                    settings.*std::get<std::string Settings::*>(row->field) = text;
                    return true;
                }
            return false;
        }
        // read_count gives nothing for text, fractions and negative numbers, and an empty optional
        // equals no count, so they all end in false. For clipSeconds 60 is stored and 90 is not.
        for (auto allowed : row->counts)
            if (allowed == read_count(value)) {
                settings.*std::get<std::uint32_t Settings::*>(row->field) = allowed;
                return true;
            }
        return false;
    case SetRule::OptionalText: {
        // The size is in bytes, so a letter outside ASCII counts more than once. A text of exactly
        // the limit is still kept.
        if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxSettingText)
            return fail(std::string(kTextTooLong));
        auto& field = settings.*std::get<std::optional<std::string> Settings::*>(row->field);
        field = value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
        return true;
    }
    case SetRule::Shortcut:
        // An empty shortcut is simply not taken, while one that is too long fails with a sentence.
        // Whether the keys make a usable shortcut isn't judged here.
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
            return false;
        if (value.get_ref<const std::string&>().size() > kMaxSettingText)
            return fail(std::string(kTextTooLong));
        settings.*std::get<std::string Settings::*>(row->field) = value.get<std::string>();
        return true;
    case SetRule::Styles: {
        if (!value.is_object())
            return false;
        // Within the file the styles sit one level below the record, so a deeper value
        // would make the next start refuse the whole file. The depth is measured first, as
        // printing a value recurses.
        if (json_depth(value) > kMaxSettingsDepth - 1)
            return fail("The snip styles are nested too deeply to keep.");
        // Measured with the indentation it gets in the file, so deeply nested styles reach the
        // limit sooner than their compact text would.
        if (bytes_in_file(value) > kMaxSnipStylesBytes)
            return fail("The snip styles are too large to keep.");
        // Replaces the old styles without merging: an entry missing from `value` is gone.
        settings.snipStyles = value;
        return true;
    }
    }
    return false;
}

// "1080" gives a cap of 1080. "original", "1080p", an empty text and a number too large for 32
// bits all give the default-built Resolution, since the whole text must be one number that fits.
engine::Resolution resolution_of(std::string_view text) {
    std::uint32_t cap = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), cap);
    if (text.empty() || err != std::errc() || end != text.data() + text.size())
        return {};
    return {cap};
}

engine::FileSize file_size_of(std::string_view text) {
    // The position is the enum's value: "best" is at index 2 and becomes the FileSize numbered 2.
    // Reordering either the list or the enum alone would mix up the qualities.
    for (std::size_t i = 0; i < std::size(kFileSizes); ++i)
        if (kFileSizes[i] == text)
            return static_cast<engine::FileSize>(i);
    // Reached by a text that isn't listed, which a file can bring in since loading doesn't check
    // the lists.
    return engine::FileSize::Balanced;
}

// The stored value is only judged, not corrected. With the range 1 to 240, an fps of 24 is
// returned as it is though "set" doesn't offer it, while 0 gives the default 30; a clipSeconds of
// 7200 gives 120.
std::uint32_t usable_count(const Settings& settings, std::uint32_t Settings::*field) {
    const std::uint32_t stored = settings.*field;
    // Comparing variants compares the type held before the pointer, so rows with other kinds of
    // field never match.
    for (const auto& row : kRows)
        if (row.field == Field(field))
            return stored >= row.usable.min && stored <= row.usable.max
                       ? stored
                       : std::get<std::uint32_t>(row.default_value);
    // A count that has no row has no range either, so it is returned as stored.
    return stored;
}

nlohmann::ordered_json setting_choices() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& row : kRows) {
        // Flags, shortcuts and free texts have no list and are left out, so a missing key here
        // doesn't mean an unknown setting.
        if (row.texts.empty() && row.counts.empty())
            continue;
        // The reference is good for this row only: adding the next key can move the earlier
        // values. No row fills both lists, so an array holds either texts, as for shape, or
        // numbers, as [30, 60] for fps.
        auto& values = out[std::string(row.key)] = nlohmann::ordered_json::array();
        for (auto text : row.texts)
            values.push_back(text);
        for (auto count : row.counts)
            values.push_back(count);
    }
    return out;
}

} // namespace vexlo::app
