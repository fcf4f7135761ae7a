/*
 * Turns the settings record into JSON and back, and applies single changes, driven by one table
 * that pairs each key with a pointer to its member and a rule for changing it. Reading builds a
 * document with a strict SAX handler, then lays the keys it found over the defaults; writing walks
 * the table in order. In both directions the member's type picks the read_value or write_value
 * overload, while set_setting goes by the row's rule. The reader is therefore wider than
 * set_setting: an fps of 24 can be read but not set. Nothing here takes a lock or touches the
 * disk.
 */
#include "app/settings.hpp"

#include <array>
#include <limits>
#include <set>
#include <span>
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

// The rule and the member's type must agree: set_setting fetches the member with std::get for the
// type its rule implies, which throws on a mismatch. A Listed row fills either texts or counts,
// and empty texts means that counts apply. Both are views, so the arrays behind them must last as
// long as the table.
struct Row {
    std::string_view key;
    Field field;
    SetRule set;
    std::span<const std::string_view> texts = {};
    std::span<const std::uint32_t> counts = {};
};

// These lists bind only set_setting; the reader doesn't consult them.
constexpr std::string_view kShapes[] = {"circle", "rounded", "square"};
constexpr std::string_view kSizes[] = {"S", "M", "L"};
constexpr std::string_view kCorners[] = {"tl", "tr", "bl", "br"};
constexpr std::string_view kResolutions[] = {"original", "1440", "1080", "720"};
constexpr std::string_view kFileSizes[] = {"smaller", "balanced", "best"};
// Compared letter by letter, so "#ff3b30" is refused.
constexpr std::string_view kPenColors[] = {"#FF3B30", "#FFCC00", "#34C759", "#0A84FF", "#FFFFFF"};
constexpr std::string_view kSnipFormats[] = {"png", "jpg"};
constexpr std::string_view kSnipModes[] = {"rect", "window", "screen", "free"};
constexpr std::string_view kBarModes[] = {"record", "snip", "clips"};
constexpr std::uint32_t kFps[] = {30, 60};
constexpr std::uint32_t kClipSeconds[] = {30, 60, 120, 300};
constexpr std::uint32_t kSnipDelays[] = {0, 3, 5, 10};

using S = Settings;
// The row order is the key order of the written file. The array size must follow the number of
// rows: extra rows don't compile, but missing ones would leave blank rows whose null member
// pointer the writer would follow.
const std::array<Row, 56> kRows{{
    {"mic", &S::mic, SetRule::Flag},
    {"systemAudio", &S::systemAudio, SetRule::Flag},
    {"camera", &S::camera, SetRule::Flag},
    {"shape", &S::shape, SetRule::Listed, kShapes},
    {"size", &S::size, SetRule::Listed, kSizes},
    {"corner", &S::corner, SetRule::Listed, kCorners},
    {"resolution", &S::resolution, SetRule::Listed, kResolutions},
    {"fps", &S::fps, SetRule::Listed, {}, kFps},
    {"fileSize", &S::fileSize, SetRule::Listed, kFileSizes},
    {"outputDir", &S::outputDir, SetRule::Never},
    {"copyAfterSave", &S::copyAfterSave, SetRule::Flag},
    {"clickEffect", &S::clickEffect, SetRule::Flag},
    {"clickSound", &S::clickSound, SetRule::Flag},
    {"cursorHighlight", &S::cursorHighlight, SetRule::Flag},
    {"bar", &S::bar, SetRule::Never},
    {"lastSource", &S::lastSource, SetRule::Never},
    {"micDevice", &S::micDevice, SetRule::OptionalText},
    {"micAutoLevel", &S::micAutoLevel, SetRule::Flag},
    {"micNoiseRemoval", &S::micNoiseRemoval, SetRule::Flag},
    {"inlaySize", &S::inlaySize, SetRule::Listed, kSizes},
    {"inlayCorner", &S::inlayCorner, SetRule::Listed, kCorners},
    {"penColor", &S::penColor, SetRule::Listed, kPenColors},
    {"penFade", &S::penFade, SetRule::Flag},
    {"transcribeAuto", &S::transcribeAuto, SetRule::Flag},
    {"transcribeAccurate", &S::transcribeAccurate, SetRule::Flag},
    {"transcribeEnglish", &S::transcribeEnglish, SetRule::Flag},
    {"captionSize", &S::captionSize, SetRule::Listed, kSizes},
    {"captionTop", &S::captionTop, SetRule::Flag},
    {"captionOutline", &S::captionOutline, SetRule::Flag},
    {"gpu", &S::gpu, SetRule::OptionalText},
    {"clips", &S::clips, SetRule::Flag},
    {"clipSeconds", &S::clipSeconds, SetRule::Listed, {}, kClipSeconds},
    {"clipHotkey", &S::clipHotkey, SetRule::Shortcut},
    {"clipScreen", &S::clipScreen, SetRule::OptionalText},
    {"clipResolution", &S::clipResolution, SetRule::Listed, kResolutions},
    {"clipFileSize", &S::clipFileSize, SetRule::Listed, kFileSizes},
    {"clipFps", &S::clipFps, SetRule::Listed, {}, kFps},
    {"clipSystemAudio", &S::clipSystemAudio, SetRule::Flag},
    {"clipMic", &S::clipMic, SetRule::Flag},
    {"clipSound", &S::clipSound, SetRule::Flag},
    {"clipOutputDir", &S::clipOutputDir, SetRule::Never},
    {"startWithWindows", &S::startWithWindows, SetRule::Flag},
    {"snipHotkey", &S::snipHotkey, SetRule::Shortcut},
    {"snipPrintScreen", &S::snipPrintScreen, SetRule::PrintScreen},
    {"snipEditor", &S::snipEditor, SetRule::Flag},
    {"snipCopy", &S::snipCopy, SetRule::Flag},
    {"snipSave", &S::snipSave, SetRule::Flag},
    {"snipPointer", &S::snipPointer, SetRule::Flag},
    {"snipFormat", &S::snipFormat, SetRule::Listed, kSnipFormats},
    {"snipOutputDir", &S::snipOutputDir, SetRule::Never},
    {"snipMode", &S::snipMode, SetRule::Listed, kSnipModes},
    {"snipLastArea", &S::snipLastArea, SetRule::Never},
    {"snipStyles", &S::snipStyles, SetRule::Styles},
    {"snipDelay", &S::snipDelay, SetRule::Listed, {}, kSnipDelays},
    {"barMode", &S::barMode, SetRule::Listed, kBarModes},
    {"autoUpdate", &S::autoUpdate, SetRule::Flag},
}};

// Letter case counts. An unknown key gives null, which the reader skips and set_setting refuses.
const Row* find_row(std::string_view key) {
    for (const auto& row : kRows)
        if (row.key == key)
            return &row;
    return nullptr;
}

// --- Reading: one function per value form. ---

std::optional<std::int32_t> read_i32(const json& v) {
    // Parsed numbers without a minus sign arrive as unsigned: 2147483647 is taken here, 2147483648
    // is not.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    // is_number_integer is also true for unsigned values, so they are excluded by name. Otherwise
    // 18446744073709551615, refused above, would be read here as -1.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(n);
    }
    // Fractions end up here too, even 3.0, because the parser stores them as floating point.
    return std::nullopt;
}

// The read_value overloads are chosen by the member's type and change out only when they return
// true. Unlike the Flag rule of set_setting, this one refuses 1 or "true" instead of taking it as
// false.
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
    // Reached by negative numbers, by fractions such as 30.0 and by values that aren't numbers.
    return std::nullopt;
}

// Checks the range of the type and nothing more, so 0 and 4294967295 both pass; usable_fps and
// usable_clip_seconds deal with such values later.
bool read_value(std::uint32_t& out, const json& v) {
    auto n = read_count(v);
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

// Null and an empty string stay apart: null means no choice, while "" is stored as a text.
bool read_value(std::optional<std::string>& out, const json& v) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    std::string text;
    if (!read_value(text, v))
        return false;
    out = std::move(text);
    return true;
}

// Null or a pair such as [120, -40], which gives x 120 and y -40.
bool read_value(std::optional<BarPosition>& out, const json& v) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // The size is settled before the elements are touched, since indexing past the end of a const
    // array is undefined.
    if (!v.is_array() || v.size() != 2)
        return false;
    auto x = read_i32(v[0]), y = read_i32(v[1]);
    if (!x || !y)
        return false;
    out = BarPosition{*x, *y};
    return true;
}

// Null or a screen id with four edges, for example ["A", [0, 0, 800, 600]] for left 0, top 0,
// right 800, bottom 600. The order of the edges relative to each other isn't checked.
bool read_value(std::optional<SnipArea>& out, const json& v) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // The order of the tests matters: v[0] and v[1] may be looked at only once v is known to be an
    // array of two.
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_array() || v[1].size() != 4)
        return false;
    // Collected apart from out, so a bad fourth edge doesn't leave a half-changed area.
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

nlohmann::ordered_json write_value(const bool& v) { return v; }
nlohmann::ordered_json write_value(const std::uint32_t& v) { return v; }
nlohmann::ordered_json write_value(const std::string& v) { return v; }
// An absent value is written as null, not left out, so each key is present in the output and
// read_value turns null back into none.
nlohmann::ordered_json write_value(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json write_value(const std::optional<BarPosition>& v) {
    return v ? nlohmann::ordered_json::array({v->x, v->y}) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json write_value(const std::optional<SnipArea>& v) {
    if (!v)
        return nullptr;
    // The inner braces become an array of four numbers, which gives the nested form that
    // read_value expects.
    return nlohmann::ordered_json::array({v->screen, {v->left, v->top, v->right, v->bottom}});
}
// The replace handler puts a replacement character where a string holds invalid UTF-8; the default
// handler would throw.
nlohmann::ordered_json write_value(const json& v) {
    // Parsed back through text so nested objects keep the sorted order they have here.
    return nlohmann::ordered_json::parse(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Counts nested containers: a plain value is 0, {} and {"a": 1} are 1, {"a": {"b": []}} is 3.
// StrictSax counts levels the same way, so the two can be compared with one limit.
int depth_of(const json& v) {
    int deepest = 0;
    if (v.is_structured())
        for (const auto& child : v)
            deepest = std::max(deepest, depth_of(child));
    return v.is_structured() ? deepest + 1 : 0;
}

// Builds the document while refusing a key seen twice in one object and nesting past the limit.
class StrictSax {
public:
    // The stack holds pointers into this value, so the handler must stay where it is while parsing
    // runs.
    json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(v); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        // The innermost open object's keys. Returning false ends the parse, so {"mic": true,
        // "mic": false} fails at the second "mic" instead of letting the last one win.
        auto& keys = m_keys.back();
        if (!keys.insert(k).second)
            return false;
        // One name is enough for any depth: slot uses it for the value that follows, before a
        // nested object can overwrite it.
        m_key = k;
        return true;
    }
    // Makes the parser report a syntax fault by returning false rather than by throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Puts the value where the parse stands, as the root, the next array element or the member
    // named by m_key, and returns its address. The address stays good while the value is open: an
    // array gets no further element until its last one is closed, so it can't move its contents
    // meanwhile.
    json* slot(json value) {
        if (m_stack.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[m_key] = std::move(value));
    }
    bool put(json value) {
        slot(std::move(value));
        return true;
    }
    bool open(json value) {
        // The size is the number of containers already open, the root included. With the limit at
        // 128, the 128th may open and the 129th ends the parse.
        if (static_cast<int>(m_stack.size()) >= kMaxSettingsDepth)
            return false;
        m_stack.push_back(slot(std::move(value)));
        // Arrays get a key set as well, though they never use it, so that both stacks stay level
        // and close can pop them together.
        m_keys.emplace_back();
        return true;
    }
    bool close() {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }
    std::vector<json*> m_stack;
    std::vector<std::set<std::string>> m_keys;
    std::string m_key;
};

} // namespace

Settings settings_default() {
    // The defaults are the member initialisers of Settings; the table holds none.
    return Settings{};
}

Result<Settings> deserialize_settings(std::string_view text) {
    // Has to come before the parse, because the library skips a byte-order mark silently.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("settings.json starts with a byte-order mark.");
    StrictSax sax;
    bool parsed = false;
    try {
        // strict: nothing but white space may follow the value
        parsed = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
    } catch (const std::exception&) {
        // Syntax faults already come back as false; this gives whatever the parser or the handler
        // throws the same outcome.
        parsed = false;
    }
    if (!parsed)
        return fail("settings.json isn't valid JSON.");
    // A list or a bare number is valid JSON and gets this far.
    if (!sax.root.is_object())
        return fail("settings.json doesn't hold an object.");

    // Keys the text lacks keep their defaults, so {} reads as the default settings.
    Settings settings;
    for (const auto& [key, value] : sax.root.items()) {
        // Unknown keys aren't kept, so they are gone from the text that serialize_settings makes
        // next.
        const Row* row = find_row(key);
        if (!row)
            continue;
        // The variant yields a typed member pointer, and settings.*member then selects the
        // matching read_value. With "fps", 24 is stored and "24" fails the read.
        bool ok = std::visit([&](auto member) { return read_value(settings.*member, value); }, row->field);
        if (!ok)
            return fail("settings.json has a value of the wrong form for " + key + ".");
    }
    return settings;
}

nlohmann::ordered_json settings_json(const Settings& settings) {
    // ordered_json keeps the order of insertion, which carries the table's order into the result.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& row : kRows)
        out[std::string(row.key)] = std::visit([&](auto member) { return write_value(settings.*member); }, row.field);
    return out;
}

std::string serialize_settings(const Settings& settings) {
    // A device name or path with invalid UTF-8 is written with replacement characters instead of
    // making the whole save throw.
    return settings_json(settings).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Whenever this returns false, the settings are unchanged.
bool set_setting(Settings& settings, std::string_view key, const json& value) {
    const Row* row = find_row(key);
    if (!row)
        return false;
    switch (row->set) {
    case SetRule::Never:
        return false;
    case SetRule::Flag:
    case SetRule::PrintScreen: {
        // A value that isn't a bool still counts as stored: 1 or "true" switches the flag off and
        // returns true.
        bool on = value.is_boolean() && value.get<bool>();
        settings.*std::get<bool Settings::*>(row->field) = on;
        // Works one way: switching the key off leaves startWithWindows as it is.
        if (row->set == SetRule::PrintScreen && on)
            settings.startWithWindows = true;
        return true;
    }
    case SetRule::Listed:
        // Texts must match exactly, so "m" is refused where "M" is listed.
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
        // read_count gives an optional, and an empty one equals no number. A text sent for
        // snipDelay therefore doesn't pass as the listed 0; 5 matches, 4 and 5.0 don't.
        for (auto allowed : row->counts)
            if (allowed == read_count(value)) {
                settings.*std::get<std::uint32_t Settings::*>(row->field) = allowed;
                return true;
            }
        return false;
    case SetRule::OptionalText: {
        auto& field = settings.*std::get<std::optional<std::string> Settings::*>(row->field);
        // Anything that isn't a string clears the choice and still returns true.
        field = value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
        return true;
    }
    case SetRule::Shortcut:
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
            return false;
        settings.*std::get<std::string Settings::*>(row->field) = value.get<std::string>();
        return true;
    // With the limit at 128, the styles object may be 127 levels deep: inside the record it takes
    // levels 2 to 128, the last that StrictSax lets through.
    case SetRule::Styles:
        // Within the file the styles sit one level below the record, so a deeper value
        // would make the next start refuse the whole file.
        if (!value.is_object() || depth_of(value) > kMaxSettingsDepth - 1)
            return false;
        settings.snipStyles = value;
        return true;
    }
    // Each rule above returns by itself, so this is reached only by a value outside the enum.
    return false;
}

// Keeps a readable but unlisted rate such as 24, while 0 or 1000 becomes 30.
std::uint32_t usable_fps(std::uint32_t fps) {
    return fps >= 1 && fps <= 240 ? fps : 30;
}

// 3600 is kept; 0 and 3601 fall back to 120, which is also the default of clipSeconds.
std::uint32_t usable_clip_seconds(std::uint32_t seconds) {
    return seconds >= 1 && seconds <= 3600 ? seconds : 120;
}

} // namespace vexlo::app
