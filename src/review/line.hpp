#pragma once
// One transcript line: start and end in seconds from the start of the recording, and its text.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vexlo::review {

struct Line {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const Line&) const = default;
};

// Reads {"start": n, "end": n, "text": s} (other keys ignored) or [start, end, text].
std::optional<Line> line_from_json(const nlohmann::json& value);

nlohmann::ordered_json line_json(const Line& line);

} // namespace vexlo::review
