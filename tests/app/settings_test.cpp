/*
 * Checks the settings record on its way to disk and back: the exact bytes written, what the reader
 * takes or refuses, what the setter stores one key at a time, and the save and load of a real
 * file. Tables of cases run through one loop, and a fresh record in every pass keeps one case from
 * touching the next. The reader keeps values that the setter would refuse, such as a number for
 * the styles, so the two tables differ on purpose. Tests that use the disk point XDG_CONFIG_HOME
 * at a folder of their own before the first save and remove it at the end.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/folders.hpp"
#include "app/core/settings.hpp"

using namespace vexlo::app;
using nlohmann::json;

namespace {

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, so a
// missing fixture shows up as a failed comparison.
std::string fixture(const char* name) {
    std::ifstream in(std::string(VEXLO_SOURCE_DIR) + "/tests/app/fixtures/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// nested(2) gives "[[0]]". An object put around the result adds one more level, which the limits
// tested below count too.
std::string nested(int depth) { // depth arrays around a 0
    return std::string(static_cast<size_t>(depth), '[') + "0" + std::string(static_cast<size_t>(depth), ']');
}

} // namespace

TEST(Settings, WriterGoldenBytes) {
    EXPECT_EQ(serialize_settings(settings_default()), fixture("settings-default.json"));

    // These values strain the writer: negative coordinates, a tab, a control character, quotes and
    // a letter beyond ASCII in one text, and objects inside an array.
    Settings s;
    s.bar = BarPosition{-5, -20};
    s.micDevice = "tab\there\x01\"q\" é";
    s.snipLastArea = SnipArea{"screen:DP-1", -1920, 0, -1, 1080};
    // nlohmann::json keeps the keys of an object sorted, so "z" before "a" in this text is held,
    // and written, as "a" before "z". The array keeps its order.
    s.snipStyles = json::parse(R"({"z": {"b": 1, "a": [1, {"y": 2, "x": 3}]}, "a": "x"})");
    EXPECT_EQ(serialize_settings(s), fixture("settings-changed.json"));

    // What is written reads back equal.
    auto back = deserialize_settings(serialize_settings(s));
    // Stops the test on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
}

TEST(Settings, Reader) {
    // The expected records start from the defaults and change just what the case's text names, so
    // comparing whole records also shows that keys left out keep their defaults.
    Settings fps60;
    fps60.fps = 60;
    Settings mic_off;
    mic_off.mic = false;
    Settings bar;
    // The lowest 32-bit integer, which must be read. The failing case "bar past i32" uses
    // 2147483648, one above the highest.
    bar.bar = BarPosition{-2147483648, 20};
    Settings odd_shape;
    odd_shape.shape = "hexagon";
    Settings styles5;
    styles5.snipStyles = 5;
    Settings area;
    area.snipLastArea = SnipArea{"screen:X", 1, 2, 3, 4};
    Settings capped;
    capped.resolution = "999";
    capped.clipResolution = "0";
    capped.clipFileSize = "best";
    Settings by_hand;
    by_hand.resolution = "1080p";
    by_hand.fileSize = "huge";
    json all_values = json::array(); // the defaults in table order
    // Going through text gives plain json values whatever JSON type settings_json returns.
    for (const auto& value : settings_json(Settings{}))
        all_values.push_back(json::parse(value.dump()));
    // Array elements are matched to keys by position, so one more than there are keys has no place
    // to go and must fail the read, even though it is null.
    json one_too_many = all_values;
    one_too_many.push_back(nullptr);
    // Three fields change although the array in the text has four elements: one of its two trues
    // is what that key holds by default anyway.
    Settings listed;
    listed.mic = false;
    listed.camera = true;
    listed.shape = "square";

    // Limits the rows stand on: nested(127) in an object makes 128 levels and is read, nested(128)
    // makes 129 and is not. 4294967296 is 2 to the power of 32, one more than a 32-bit count can
    // hold. 60.0 and 6e1 equal 60 in value but are refused, as a count must be written as a whole
    // number. One bad value fails the whole read, even when the keys before it were good.
    struct Case {
        const char* name;
        std::string text;
        std::optional<Settings> expected; // none: the read fails (the caller uses the defaults)
    } cases[] = {
        {"one key", R"({"fps":60})", fps60},
        {"empty object", "{}", Settings{}},
        {"white space after", " {\"mic\": false}\n\t ", mic_off},
        {"unknown key skipped", R"({"mic": false, "other": [1, {"x": null}]})", mic_off},
        {"text outside its list kept", R"({"shape": "hexagon"})", odd_shape},
        {"styles any value", R"({"snipStyles": 5})", styles5},
        {"bar at the i32 limits", R"({"bar": [-2147483648, 20]})", bar},
        {"area", R"({"snipLastArea": ["screen:X", [1, 2, 3, 4]]})", area},
        {"height caps written by hand",
         R"({"resolution": "999", "clipResolution": "0", "clipFileSize": "best"})", capped},
        {"recording choices outside their lists kept", R"({"resolution": "1080p", "fileSize": "huge"})",
         by_hand},
        {"array form", R"([false, true, true, "square"])", listed},
        {"empty array", "[]", Settings{}},
        {"nesting at the limit", "{\"x\": " + nested(127) + "}", Settings{}},
        {"empty file", "", std::nullopt},
        {"wrong kind spoils all", R"({"mic": false, "fps": "60"})", std::nullopt},
        {"count with fraction", R"({"fps": 60.0})", std::nullopt},
        {"count with exponent", R"({"fps": 6e1})", std::nullopt},
        {"negative count", R"({"fps": -30})", std::nullopt},
        {"count past 32 bits", R"({"clipSeconds": 4294967296})", std::nullopt},
        {"flag as text", R"({"mic": "yes"})", std::nullopt},
        {"null text", R"({"shape": null})", std::nullopt},
        {"duplicate key", R"({"mic": false, "mic": true})", std::nullopt},
        {"duplicate unknown key", R"({"x": 1, "x": 2})", std::nullopt},
        {"trailing garbage", R"({"mic": false} x)", std::nullopt},
        {"two values", R"({} {})", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"array form, wrong form", R"([false, true, "yes"])", std::nullopt},
        {"array form, every value", all_values.dump(), Settings{}},
        {"array form, a value too many", one_too_many.dump(), std::nullopt},
        {"array form past the limit", "[false, " + nested(128) + "]", std::nullopt},
        {"NUL byte, then garbage", std::string(R"({"mic": false, "fps": 60})") + '\0' + "GARBAGE",
         std::nullopt},
        {"NUL byte at the end", std::string(R"({"mic": false})") + '\0', std::nullopt},
        {"not an object", "5", std::nullopt},
        {"bar with fraction", R"({"bar": [10.5, 20]})", std::nullopt},
        {"bar too short", R"({"bar": [10]})", std::nullopt},
        {"bar too long", R"({"bar": [10, 20, 30]})", std::nullopt},
        {"bar past i32", R"({"bar": [2147483648, 0]})", std::nullopt},
        {"area of three", R"({"snipLastArea": ["s", [1, 2, 3]]})", std::nullopt},
        {"nesting past the limit", "{\"x\": " + nested(128) + "}", std::nullopt},
        {"not UTF-8", "{\"shape\": \"\xff\"}", std::nullopt},
        {"cut short", R"({"mic": fal)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = deserialize_settings(c.text);
        // Compares success first and stops there on a mismatch, so the block below can dereference
        // both sides. The message gives the reader's error, if it had one.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "read" : got.error());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

// A flag takes values of other kinds: true turns it on, while null and the text "true" are stored
// as off. micDevice turns a number into null and counts as stored, but clipHotkey refuses one, as
// it has no null to fall back on. Keys such as outputDir and bar are refused here even with a
// plausible value.
TEST(Settings, SetAcceptsOnlyEachKeysDomain) {
    const json deep_ok = json::parse("{\"a\": " + nested(126) + "}");  // 127 levels: 128 in the file
    const json too_deep = json::parse("{\"a\": " + nested(127) + "}"); // the file would nest 129
    // Small as sent, but printed one element a line at that depth it would take 700 KB.
    json wide_deep = json::array();
    // The zeros sit two arrays deep, the 124 wraps below make that 126 and the object 127, the
    // same depth as deep_ok. What refuses this value is its printed size, not its depth.
    wide_deep.push_back(json(std::vector<int>(2500, 0)));
    // json::array says outright that a level is added. Plain braces around a single json value may
    // copy it instead of wrapping it, depending on the compiler.
    for (int i = 0; i < 124; ++i)
        wide_deep = json::array({wide_deep});
    wide_deep = json{{"a", wide_deep}};
    // A pair on either side of the limit: the first must be stored whole, the second refused with
    // a sentence.
    const std::string longest(kMaxSettingText, 'x'), too_long(kMaxSettingText + 1, 'x');
    const std::string too_long_text = "That setting's text is too long to keep.";
    struct Case {
        const char* key;
        json value;
        // Whether set_setting answers true. A plain refusal answers false and a value too large
        // gives an error; both count as not stored.
        bool stored;
        json expected;     // the key's value afterwards, as the View shows it
        // Rows that leave this out expect an empty text, meaning no error even when the value was
        // refused.
        std::string error; // the sentence of a value too large to keep
    } cases[] = {
        {"mic", false, true, false},
        {"mic", "true", true, false},
        {"mic", nullptr, true, false},
        {"camera", true, true, true},
        {"shape", "rounded", true, "rounded"},
        {"shape", "Rounded", false, "circle"},
        {"shape", 1, false, "circle"},
        {"size", "L", true, "L"},
        {"corner", "tl", true, "tl"},
        {"resolution", "720", true, "720"},
        {"resolution", 720, false, "original"},
        {"fps", 60, true, 60},
        {"fps", 45, false, 30},
        {"fps", 60.0, false, 30},
        {"fps", "60", false, 30},
        {"fps", -30, false, 30},
        {"fileSize", "best", true, "best"},
        {"outputDir", "/srv", false, nullptr},
        {"bar", json::array({1, 2}), false, nullptr},
        {"lastSource", "screen:X", false, nullptr},
        {"micDevice", "alsa_input.x", true, "alsa_input.x"},
        {"micDevice", "", true, ""},
        {"micDevice", 5, true, nullptr},
        {"inlaySize", "S", true, "S"},
        {"inlayCorner", "bl", true, "bl"},
        {"penColor", "#0A84FF", true, "#0A84FF"},
        {"penColor", "#0a84ff", false, "#FF3B30"},
        {"captionSize", "S", true, "S"},
        {"gpu", nullptr, true, nullptr},
        {"gpu", "", true, ""},
        {"clipSeconds", 300, true, 300},
        {"clipSeconds", 90, false, 120},
        {"clipHotkey", "ctrl+shift+x", true, "ctrl+shift+x"},
        {"clipHotkey", "", false, "ctrl+alt+c"},
        {"clipHotkey", 5, false, "ctrl+alt+c"},
        {"clipScreen", "screen:DP-1", true, "screen:DP-1"},
        {"clipResolution", "1440", true, "1440"},
        {"clipFileSize", "smaller", true, "smaller"},
        {"clipFps", 30, true, 30},
        {"clipOutputDir", "/srv", false, nullptr},
        {"snipHotkey", "ctrl+alt+x", true, "ctrl+alt+x"},
        {"snipFormat", "jpg", true, "jpg"},
        {"snipFormat", "gif", false, "png"},
        {"snipOutputDir", "/srv", false, nullptr},
        {"snipMode", "free", true, "free"},
        {"snipLastArea", json::array({"s", {1, 2, 3, 4}}), false, nullptr},
        {"snipStyles", json::parse(R"({"pen": {"w": 3}})"), true, json::parse(R"({"pen": {"w": 3}})")},
        {"snipStyles", 5, false, json::object()},
        {"snipStyles", json::array(), false, json::object()},
        {"snipStyles", deep_ok, true, deep_ok},
        {"snipStyles", too_deep, false, json::object(), "The snip styles are nested too deeply to keep."},
        {"snipStyles", wide_deep, false, json::object(), "The snip styles are too large to keep."},
        {"snipStyles",
         {{"pad", std::string(600 * 1024, 'a')}},
         false,
         json::object(),
         "The snip styles are too large to keep."},
        {"micDevice", longest, true, longest},
        {"micDevice", too_long, false, nullptr, too_long_text},
        {"gpu", too_long, false, nullptr, too_long_text},
        {"clipScreen", too_long, false, nullptr, too_long_text},
        {"clipHotkey", longest, true, longest},
        {"clipHotkey", too_long, false, "ctrl+alt+c", too_long_text},
        {"snipHotkey", too_long, false, "ctrl+alt+s", too_long_text},
        {"snipDelay", 10, true, 10},
        {"snipDelay", 4, false, 0},
        {"barMode", "clips", true, "clips"},
        {"autoUpdate", false, true, false},
        {"noSuchKey", true, false, nullptr},
        {"Mic", true, false, nullptr},
    };
    for (const auto& c : cases) {
        // Cut to 100 characters, as some values run to hundreds of kilobytes and would flood a
        // failure message.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump().substr(0, 100));
        // A new record for each row, so the expected value of a refused row is simply that key's
        // default.
        Settings s;
        const auto got = set_setting(s, c.key, c.value);
        EXPECT_EQ(got.value_or(false), c.stored);
        EXPECT_EQ(got ? "" : got.error(), c.error);
        auto view = json::parse(settings_json(s).dump());
        // operator[] adds a null for a key that is missing, which would match the null expected
        // for noSuchKey without proving anything. Asking first leaves such rows out.
        if (view.contains(c.key)) {
            EXPECT_EQ(view[c.key], c.expected);
        }
        // A refused value leaves the whole record as it was.
        if (!c.stored) {
            EXPECT_EQ(s, Settings{});
        }
        // Whatever was stored can be written and read back.
        EXPECT_TRUE(deserialize_settings(serialize_settings(s)).has_value());
    }

    // Every other flag behaves as mic does.
    for (auto key :
         {"systemAudio",       "copyAfterSave",   "clickEffect",      "clickSound",     "cursorHighlight",
          "micAutoLevel",      "micNoiseRemoval", "penFade",          "transcribeAuto", "transcribeAccurate",
          "transcribeEnglish", "captionTop",      "captionOutline",   "clips",          "clipSystemAudio",
          "clipMic",           "clipSound",       "startWithWindows", "snipEditor",     "snipCopy",
          "snipSave",          "snipPointer"}) {
        SCOPED_TRACE(key);
        Settings s;
        ASSERT_TRUE(set_setting(s, key, true).value());
        EXPECT_EQ(json::parse(settings_json(s).dump())[key], true);
        // The flag was turned on just above, so reading false here proves that the text switched
        // it off and that this isn't merely its default.
        ASSERT_TRUE(set_setting(s, key, "true").value());
        EXPECT_EQ(json::parse(settings_json(s).dump())[key], false);
    }
}

// A value of any depth is measured and refused without a walk that recurses over it (a
// 100,000-deep one would overflow the stack); as text it is refused while it is read.
TEST(Settings, ValuesOfAnyDepthAreRefusedWithoutRecursion) {
    json deep = 0;
    for (int i = 0; i < 100000; ++i) {
        json outer = json::object();
        // Moving makes each step cheap. A copy would walk through the levels built so far, and do
        // so recursively.
        outer["a"] = std::move(deep);
        deep = std::move(outer);
    }
    Settings s;
    const auto got = set_setting(s, "snipStyles", deep);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The snip styles are nested too deeply to keep.");
    EXPECT_EQ(s, Settings{});

    EXPECT_FALSE(vexlo::parse_json(nested(100000)));
    // Nothing surrounds the arrays here, so the limit shows directly: 128 levels are read and 129
    // are not.
    EXPECT_FALSE(vexlo::parse_json(nested(129)));
    EXPECT_TRUE(vexlo::parse_json(nested(128)));
    // The length is given because a string made from the bare literal would stop at the NUL and
    // hold just "{}", which is good JSON.
    EXPECT_FALSE(vexlo::parse_json(std::string("{}\0{", 4))) << "text after a NUL byte";
    EXPECT_FALSE(deserialize_settings(nested(100000)));
}

// The link goes one way: turning snipPrintScreen on turns startWithWindows on as well, and turning
// it off leaves startWithWindows as it is.
TEST(Settings, PrintScreenTurnsStartWithTheSessionOn) {
    Settings s;
    ASSERT_TRUE(set_setting(s, "snipPrintScreen", true).value());
    EXPECT_TRUE(s.snipPrintScreen);
    EXPECT_TRUE(s.startWithWindows);
    ASSERT_TRUE(set_setting(s, "snipPrintScreen", false).value());
    EXPECT_FALSE(s.snipPrintScreen);
    EXPECT_TRUE(s.startWithWindows);
}

// No run of accepted "set" calls makes a file the next start refuses: every settable key at its
// limit, in the characters that grow most when written (a control character takes six bytes),
// is saved, read back at a restart and equal.
TEST(Settings, EveryKeyAtItsLimitSurvivesARestart) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folder. Anything left under that name is removed before use.
    auto dir =
        std::filesystem::temp_directory_path() / ("vexlo-settings-limit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    Settings s;
    const std::string widest(kMaxSettingText, '\x01');
    // Kept in a variable because items() refers to the object it is called on, and a temporary
    // could be gone before the loop reads it. It also stays fixed while s changes.
    const auto keys = settings_json(s);
    for (const auto& [key, value] : keys.items()) {
        SCOPED_TRACE(key);
        // A key that stores the widest text is done. One that refuses it, such as a choice from a
        // list, goes on to the guesses below.
        if (set_setting(s, key, widest).value_or(false))
            continue;
        // Tries words from several keys' lists on whatever key is at hand. Refusals are expected
        // and leave the record alone, so the results are dropped and the last word accepted stays.
        for (const auto* text : {"clips", "rounded", "original", "smaller", "balanced", "#FFFFFF", "window"})
            (void)set_setting(s, key, text);
        (void)set_setting(s, key, 300);
        (void)set_setting(s, key, true);
    }
    // The styles as deep as they may be, padded to the largest size "set" accepts.
    json deep = json::array({0});
    // One level to start with and 125 more make 126. The object that styles() puts around them
    // makes 127, and the settings object is the last one allowed.
    for (int i = 0; i < 125; ++i)
        deep = json::array({deep});
    auto styles = [&](std::size_t pad) { return json{{"deep", deep}, {"pad", std::string(pad, '\x01')}}; };
    // A padding of kMaxSnipStylesBytes characters is surely too long, since each takes at least
    // one byte and the rest of the object takes more.
    std::size_t fits = 0, refused = kMaxSnipStylesBytes;
    // Halves the gap while fits stays a length that is accepted and refused one that is not. With
    // a gap above 1 the middle lies strictly between them, so the loop ends with the two side by
    // side.
    while (refused - fits > 1) {
        const std::size_t pad = (fits + refused) / 2;
        (set_setting(s, "snipStyles", styles(pad)).value_or(false) ? fits : refused) = pad;
    }
    // Stored once more so that s holds the largest padding whatever the search tried last. This
    // also proves that the starting guess of 0 fits if nothing longer did.
    ASSERT_TRUE(set_setting(s, "snipStyles", styles(fits)).value());
    EXPECT_EQ(vexlo::json_depth(s.snipStyles), kMaxSettingsDepth - 1);
    // What the program itself stores: folders as long as a path may be.
    s.outputDir = s.clipOutputDir = s.snipOutputDir = "/" + std::string(4095, '\x01');

    save_settings(s);
    // The whole file is larger than the limit for the styles alone, so a loader that held the file
    // to that limit would fail on the next line.
    EXPECT_GT(std::filesystem::file_size(*settings_path()), kMaxSnipStylesBytes);
    EXPECT_EQ(load_settings(), s);
    EXPECT_FALSE(std::filesystem::exists(settings_path()->string() + ".bad"));
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}

// A stored count is kept as read; where it is used, one outside its row's range gives way to
// that key's own default.
TEST(Settings, UnusableCountsFallBackWhereTheyAreUsed) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop set and check different counts. usable_count gets the
        // same pointer and picks the key's range and default by it: 0 becomes 30 for fps but 60
        // for clipFps.
        std::uint32_t Settings::*field;
        std::uint32_t stored, used;
    } cases[] = {
        {"fps 0", &Settings::fps, 0, 30},
        {"fps 60", &Settings::fps, 60, 60},
        {"fps 45, which set refuses, is used", &Settings::fps, 45, 45},
        {"fps 240", &Settings::fps, 240, 240},
        {"fps past 240", &Settings::fps, 100000, 30},
        {"clipFps falls back to its own default", &Settings::clipFps, 0, 60},
        {"clipSeconds 0", &Settings::clipSeconds, 0, 120},
        {"clipSeconds 300", &Settings::clipSeconds, 300, 300},
        {"clipSeconds past an hour", &Settings::clipSeconds, 4000000000u, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        // Written straight into the field, because set_setting would refuse values such as 45 that
        // a file may hold.
        s.*c.field = c.stored;
        EXPECT_EQ(usable_count(s, c.field), c.used);
    }
}

// A crash in the middle of saving leaves the old record or the new one, never a damaged
// file that would reset every setting at the next start.
TEST(Settings, KilledWhileSavingKeepsAWholeRecord) {
    auto dir = std::filesystem::temp_directory_path() / ("vexlo-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Both records are large, so a save takes time and a kill can land inside it. They differ in
    // length and filling, so a mix of the two equals neither.
    Settings a, b;
    a.fps = 60;
    a.snipStyles = json::parse(R"({"pad": ")" + std::string(200000, 'a') + "\"}");
    b.clipSeconds = 300;
    b.snipStyles = json::parse(R"({"pad": ")" + std::string(300000, 'b') + "\"}");
    // A whole record must exist before the first child starts, as that child may be killed before
    // it has saved anything.
    save_settings(a);
    // The wait before the kill grows from 3000 µs in round 0 to 3000 + 19 × 1700 = 35300 µs in
    // round 19, so it falls at different points of a save. The folder isn't cleared between
    // rounds, so later ones also start from whatever a killed save left behind.
    for (int round = 0; round < 20; ++round) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The child has no way out but the kill, so it can't return into the test framework
            // and run the remaining tests a second time.
            for (;;) {
                save_settings(b);
                save_settings(a);
            }
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 1700));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child has been waited for by now, so no save is still running while this reads.
        Settings loaded = load_settings();
        SCOPED_TRACE(round);
        // A reset would give the defaults, which equal neither record.
        EXPECT_TRUE(loaded == a || loaded == b) << "the settings were reset";
    }
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}
