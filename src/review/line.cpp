/*
 * Converts one transcript line from and to JSON. Both input shapes meet in one type check, while
 * output is the object shape alone; a time that isn't finite is written as null, which the reader
 * refuses.
 */
#include "review/line.hpp"

#include <cmath>

namespace vexlo::review {

std::optional<Line> line_from_json(const nlohmann::json& v) {
    const nlohmann::json *start, *end, *text;
    if (v.is_object()) {
        auto s = v.find("start"), e = v.find("end"), t = v.find("text");
        if (s == v.end() || e == v.end() || t == v.end())
            return std::nullopt;
        start = &*s, end = &*e, text = &*t;
    } else if (v.is_array() && v.size() == 3) {
        start = &v[0], end = &v[1], text = &v[2];
    } else {
        return std::nullopt;
    }
    // Checked before the get calls, which throw on a wrong type. Whole numbers pass too, so 2
    // becomes 2.0.
    if (!start->is_number() || !end->is_number() || !text->is_string())
        return std::nullopt;
    return Line{start->get<double>(), end->get<double>(), text->get<std::string>()};
}

nlohmann::ordered_json line_json(const Line& line) {
    auto number = [](double v) {
        return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
    };
    return {{"start", number(line.start)}, {"end", number(line.end)}, {"text", line.text}};
}

} // namespace vexlo::review
