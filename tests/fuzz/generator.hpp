#pragma once
// A small structure-aware input generator for the fuzz tests: random JSON values of random shape,
// texts that mix plain words with broken UTF-8, control characters, huge lengths and numbers, and
// mutations of valid seeds (JSON nodes replaced, dropped or retyped; bytes flipped, cut, repeated).
// Everything comes from one seeded engine, so a run repeats exactly and a failure names the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::test::fuzz {

// The sanitizers slow the readers about tenfold, so the sanitized build runs the first sixth of
// each test's inputs.
#ifdef VEXLO_SANITIZED
inline constexpr int kRuns = 6;
#else
inline constexpr int kRuns = 1;
#endif

class Generator {
  public:
    explicit Generator(std::uint64_t seed) : m_engine(seed) {}

    // A number in [0, n), n > 0.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_engine);
    }
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    template <typename T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    // Short texts most of the time, now and then one of tens of kilobytes.
    std::string text() {
        static const std::vector<std::string> pieces = {"a",
                                                        "Z",
                                                        "0",
                                                        "9",
                                                        " ",
                                                        "-",
                                                        ".",
                                                        ",",
                                                        ":",
                                                        "/",
                                                        "\\",
                                                        "\"",
                                                        "'",
                                                        "%",
                                                        "{",
                                                        "}",
                                                        "[",
                                                        "]",
                                                        "\t",
                                                        "\r\n",
                                                        "\n",
                                                        std::string(1, '\0'),
                                                        "\x7f",
                                                        "\x1b[2J",
                                                        "é",
                                                        "日本",
                                                        "\xf0\x9f\x8e\xa5",
                                                        "\u200b",
                                                        "\u2028",
                                                        "\ufeff",
                                                        "\xc3",
                                                        "\xff",
                                                        "\xed\xa0\x80",
                                                        "\xc0\xaf",
                                                        "\xf4\x90\x80\x80",
                                                        "\x80",
                                                        "-->",
                                                        "00:00:01,000",
                                                        "..",
                                                        "~",
                                                        "$HOME",
                                                        "%s%n",
                                                        "null",
                                                        "1e308",
                                                        "-1e308",
                                                        "1e309",
                                                        "18446744073709551616",
                                                        "bytes=",
                                                        "*"};
        std::string out;
        const std::size_t count = chance(3) ? below(20000) : below(12);
        for (std::size_t i = 0; i < count; ++i)
            out += pick(pieces);
        return out;
    }

    // Any byte at all.
    std::string bytes(std::size_t max) {
        std::string out(below(max + 1), '\0');
        for (auto& c : out)
            c = static_cast<char>(below(256));
        return out;
    }

    // Edges first: zero, signs, the limits of the integer and double types, fractions.
    nlohmann::json number() {
        switch (below(8)) {
        case 0:
            return pick(std::vector<double>{0.0, -0.0, 0.5, -1.0, 1e-320, 1e308, -1e308,
                                            std::numeric_limits<double>::max(), 4294967296.0, 1e19});
        case 1:
            return pick(std::vector<std::int64_t>{0, 1, -1, 2147483647, -2147483648LL, 4294967295LL,
                                                  std::numeric_limits<std::int64_t>::max(),
                                                  std::numeric_limits<std::int64_t>::min()});
        case 2:
            return std::numeric_limits<std::uint64_t>::max();
        case 3:
            return std::uniform_real_distribution<double>(-1e6, 1e6)(m_engine);
        default:
            return static_cast<std::int64_t>(below(200)) - 20;
        }
    }

    // A JSON value of random shape, at most `depth` levels deep.
    nlohmann::json json(int depth = 4) {
        switch (below(depth > 0 ? 8 : 5)) {
        case 0:
            return nullptr;
        case 1:
            return chance(50);
        case 2:
            return number();
        case 3:
        case 4:
            return text();
        case 5:
        case 6: {
            auto object = nlohmann::json::object();
            for (std::size_t i = below(6); i > 0; --i)
                object[text()] = json(depth - 1);
            return object;
        }
        default: {
            auto array = nlohmann::json::array();
            for (std::size_t i = below(6); i > 0; --i)
                array.push_back(json(depth - 1));
            return array;
        }
        }
    }

    // `seed` with one node replaced by a random value, retyped, dropped, or given a random key;
    // now and then nested far deeper than any reader expects.
    nlohmann::json mutate(nlohmann::json seed) {
        for (std::size_t rounds = 1 + below(3); rounds > 0; --rounds)
            mutate_node(seed);
        if (chance(2)) {
            for (int i = 0; i < 300; ++i)
                seed = chance(50) ? nlohmann::json::array({seed}) : nlohmann::json{{"k", seed}};
        }
        return seed;
    }

    // `seed` with a few byte-level edits.
    std::string mutate(std::string seed) {
        for (std::size_t rounds = 1 + below(4); rounds > 0; --rounds) {
            const std::size_t at = below(seed.size() + 1);
            switch (below(6)) {
            case 0:
                if (at < seed.size())
                    seed[at] = static_cast<char>(below(256));
                break;
            case 1:
                seed.insert(at, text());
                break;
            case 2:
                seed.erase(at, below(16));
                break;
            case 3: { // repeat a span
                const std::size_t length = std::min<std::size_t>(below(64), seed.size() - at);
                const std::string span = seed.substr(at, length);
                for (std::size_t i = below(8); i > 0; --i)
                    seed.insert(at, span);
                break;
            }
            case 4:
                seed.insert(at, bytes(8));
                break;
            default:
                seed.resize(at); // cut short
                break;
            }
        }
        return seed;
    }

  private:
    void mutate_node(nlohmann::json& node) {
        // Walk down to a random node, then change it.
        while ((node.is_object() || node.is_array()) && !node.empty() && chance(60)) {
            auto it = node.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(below(node.size())));
            if (chance(15)) {
                if (node.is_object())
                    node.erase(it.key());
                else
                    node.erase(it);
                return;
            }
            return mutate_node(*it);
        }
        switch (below(5)) {
        case 0:
            node = json(2);
            break;
        case 1:
            node = number();
            break;
        case 2:
            node = text();
            break;
        case 3:
            if (node.is_object())
                node[text()] = json(1);
            else if (node.is_array())
                node.push_back(json(1));
            else
                node = nlohmann::json::array({node});
            break;
        default:
            node =
                node.is_string() ? nlohmann::json(mutate(node.get<std::string>())) : nlohmann::json(nullptr);
            break;
        }
    }

    std::mt19937_64 m_engine;
};

// JSON text as a page would send it: broken UTF-8 in a generated string is replaced, not thrown.
inline std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether `text` is what an error may show the user: one plain sentence, not empty, on one line,
// ended by a full stop, with no library exception text in it.
inline bool is_sentence(std::string_view text) {
    return !text.empty() && text.back() == '.' && text.find('\n') == std::string_view::npos &&
           text.find("[json.exception") == std::string_view::npos &&
           text.find("what()") == std::string_view::npos &&
           text.find("basic_string") == std::string_view::npos;
}

// `text` made printable for a failure message: escapes and at most 300 bytes.
inline std::string shown(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 300)) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += static_cast<char>(c);
        else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (text.size() > 300)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace vexlo::test::fuzz
