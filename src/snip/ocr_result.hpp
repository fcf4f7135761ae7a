#pragma once
// What text recognition answers: the lines and words read from a snip, and the pieces of text
// tagged as sensitive. Boxes are in the snip's source-picture pixels (left, top, width, height).
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vexlo::snip {

struct OcrWord {
    std::string text; // the engine's text of the word, untrimmed
    double x = 0, y = 0, w = 0, h = 0;
};

struct OcrLine {
    std::string text;
    std::vector<OcrWord> words;
};

enum class SensitiveKind { email, ip, key, card, phone };

std::string_view kind_name(SensitiveKind kind);

struct Found {
    SensitiveKind kind = SensitiveKind::email;
    double x = 0, y = 0, w = 0, h = 0; // the union of the boxes of the words it covers
};

struct OcrResult {
    std::vector<OcrLine> lines;
    std::vector<Found> found;
};

// {lines: [{text, words: [{text, x, y, w, h}]}], found: [{kind, x, y, w, h}]}
nlohmann::json to_json(const OcrResult& result);

} // namespace vexlo::snip
