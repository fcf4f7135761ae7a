#pragma once
// JSON text from outside the program (page commands, the single-instance socket, settings.json).
// The parser builds the value without recursion, but copying, printing and comparing a value
// all recurse, so a value nested past a small limit is refused while it is read, before
// anything walks over it.
//
//     auto args = parse_json(body);        // none: not one JSON value, a NUL byte, or too deep
//     auto doc = read_json(body, 8);       // the same, or why not
//     auto file = read_json(text, kMaxJsonDepth, DuplicateKeys::Refuse);  // a key twice: refused
//     if (json_depth(value) > limit) ...   // for values built in code
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vexlo {

// The deepest nesting of arrays and objects the program reads anywhere.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value with only white space after it, nested at most `max_depth` arrays and
// objects deep; none otherwise. A NUL byte anywhere fails it: the JSON reader would take it
// for the end of the text and let whatever follows it through.
std::optional<nlohmann::json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);
// What a key named twice in one object does: the JSON reader keeps the last, which a file whose
// every key must mean one thing (settings.json) refuses instead.
enum class DuplicateKeys { KeepLast, Refuse };

// The same, or why not, in words that never quote the text: "it holds a NUL byte", "it nests
// deeper than 8 levels", "it names a key twice in one object", "it isn't valid JSON at byte 12".
Result<nlohmann::json> read_json(std::string_view text, int max_depth = kMaxJsonDepth,
                                 DuplicateKeys duplicates = DuplicateKeys::KeepLast);

// How many arrays and objects deep `value` nests (0 for a number, text, ...), counted with a
// list of its own rather than recursion, so any value can be measured.
int json_depth(const nlohmann::json& value);

} // namespace vexlo
