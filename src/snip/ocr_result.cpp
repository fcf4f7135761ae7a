/*
 * Turns a recognition result into JSON, with words nested in their lines and each tagged piece
 * carrying the short name that kind_name gives its kind.
 */
#include "snip/ocr_result.hpp"

#include <nlohmann/json.hpp>

namespace vexlo::snip {

std::string_view kind_name(SensitiveKind kind) {
    switch (kind) {
    case SensitiveKind::email:
        return "email";
    case SensitiveKind::ip:
        return "ip";
    case SensitiveKind::key:
        return "key";
    case SensitiveKind::card:
        return "card";
    case SensitiveKind::phone:
        return "phone";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

nlohmann::json to_json(const OcrResult& result) {
    // Made an explicit array because a default json value is null: with no lines read, the output
    // still holds [].
    auto lines = nlohmann::json::array();
    for (const OcrLine& line : result.lines) {
        auto words = nlohmann::json::array();
        for (const OcrWord& w : line.words)
            words.push_back({{"text", w.text}, {"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}});
        lines.push_back({{"text", line.text}, {"words", std::move(words)}});
    }
    auto found = nlohmann::json::array();
    for (const Found& f : result.found)
        found.push_back({{"kind", kind_name(f.kind)}, {"x", f.x}, {"y", f.y}, {"w", f.w}, {"h", f.h}});
    return {{"lines", std::move(lines)}, {"found", std::move(found)}};
}

} // namespace vexlo::snip
