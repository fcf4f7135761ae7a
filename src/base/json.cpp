/*
 * Reads JSON text through the library's event parser, with BoundedBuilder passing the events on to
 * the library's value builder. A handler that returns false stops the parse, and why() then works
 * out the message from the state the builder was left in. read_json returns that message, while
 * parse_json drops it. json_depth measures a finished value by the same count of containers.
 */
#include "base/json.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexlo {

namespace {

using json = nlohmann::json;

// The library's own value builder, stopped at the first container past the limit and, when
// asked, at a key named twice in one object.
class BoundedBuilder {
  public:
    // The root is filled in place, so it must outlive the builder. The false turns off the library
    // builder's own exceptions for parse errors.
    BoundedBuilder(json& root, int max_depth, DuplicateKeys duplicates)
        : m_build(root, false), m_max(max_depth), m_refuse(duplicates == DuplicateKeys::Refuse) {}

    bool null() { return m_build.null(); }
    bool boolean(bool v) { return m_build.boolean(v); }
    bool number_integer(json::number_integer_t v) { return m_build.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return m_build.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return m_build.number_float(v, s); }
    bool string(json::string_t& v) { return m_build.string(v); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t n) {
        if (m_refuse)
            m_keys.emplace_back();
        return deeper() && m_build.start_object(n);
    }
    bool key(json::string_t& k) {
        if (m_refuse && !m_keys.back().insert(k).second) {
            m_twice = true;
            return false;
        }
        return m_build.key(k);
    }
    bool end_object() {
        if (m_refuse)
            m_keys.pop_back();
        return --m_depth, m_build.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && m_build.start_array(n); }
    bool end_array() { return --m_depth, m_build.end_array(); }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) {
        m_error_at = at;
        return false;
    }

    // Why the read stopped: the library's own message quotes the text, so it is not used.
    std::string why() const {
        // Depth passes the limit only when deeper() has just refused a container: with a limit of
        // 2, the third bracket of [[[ leaves it at 3.
        if (m_depth > m_max)
            return fmt::format("it nests deeper than {} levels", m_max);
        if (m_twice)
            return "it names a key twice in one object";
        return fmt::format("it isn't valid JSON at byte {}", m_error_at);
    }

  private:
    bool deeper() { return ++m_depth <= m_max; }
    nlohmann::detail::json_sax_dom_parser<json> m_build;
    int m_max;
    bool m_refuse;
    std::vector<std::set<std::string>> m_keys; // those of each object being read, while refusing
    bool m_twice = false;
    int m_depth = 0;
    std::size_t m_error_at = 0;
};

} // namespace

Result<json> read_json(std::string_view text, int max_depth, DuplicateKeys duplicates) {
    if (text.find('\0') != std::string_view::npos)
        return fail("it holds a NUL byte");
    json value;
    BoundedBuilder builder(value, max_depth, duplicates);
    try {
        if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true))
            return fail(builder.why());
    } catch (const std::exception&) {
        // An exception that isn't a parse error, such as a failed allocation, leaves no position
        // behind, so the message may name byte 0.
        return fail(builder.why());
    }
    return value;
}

std::optional<json> parse_json(std::string_view text, int max_depth) {
    auto value = read_json(text, max_depth);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

int json_depth(const json& value) {
    int deepest = 0;
    // Pairs a node with the number of containers around it. For [1,[2]] the outer array gives 0 +
    // 1 and the inner 1 + 1, so the result is 2. The pointers reach into `value`, so nothing is
    // copied.
    std::vector<std::pair<const json*, int>> left{{&value, 0}};
    while (!left.empty()) {
        auto [node, above] = left.back();
        left.pop_back();
        if (!node->is_structured())
            continue;
        deepest = std::max(deepest, above + 1);
        for (const auto& child : *node)
            left.emplace_back(&child, above + 1);
    }
    return deepest;
}

} // namespace vexlo
