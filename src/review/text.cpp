#include "review/text.hpp"

#include <cstdint>
#include <optional>

namespace vexlo::review {

namespace {

struct CodePoint {
    char32_t value;
    std::size_t bytes;
};

// The code point at `pos`, or none for a malformed sequence.
std::optional<CodePoint> decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80)
        return CodePoint{b0, 1};
    std::size_t len;
    char32_t value, min;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, value = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, value = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, value = b0 & 0x07, min = 0x10000;
    else
        return std::nullopt;
    if (pos + len > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return CodePoint{value, len};
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Start of the code point that ends just before `end` (text is UTF-8).
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t pos = end - 1;
    while (pos > 0 && (static_cast<std::uint8_t>(text[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

} // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto cp = decode_at(text, pos);
        if (!cp)
            return false;
        pos += cp->bytes;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (auto cp = decode_at(text, pos)) {
            out.append(text.substr(pos, cp->bytes));
            pos += cp->bytes;
        } else {
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = decode_at(text, pos);
        if (!cp || !is_space(cp->value))
            break;
        pos += cp->bytes;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = previous_start(text, end);
        auto cp = decode_at(text, start);
        if (!cp || start + cp->bytes != end || !is_space(cp->value))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

bool has_control_char(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto cp = decode_at(text, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        if (cp->value < 0x20 || (cp->value >= 0x7F && cp->value <= 0x9F))
            return true;
        pos += cp->bytes;
    }
    return false;
}

bool has_format_char(std::string_view text) {
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00AD, 0x00AD}, {0x061C, 0x061C},   {0x180E, 0x180E},   {0x200B, 0x200B},
        {0x200E, 0x200F}, {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    };
    for (std::size_t pos = 0; pos < text.size();) {
        auto cp = decode_at(text, pos);
        if (!cp) {
            ++pos;
            continue;
        }
        for (const auto& [first, last] : kRanges)
            if (cp->value >= first && cp->value <= last)
                return true;
        pos += cp->bytes;
    }
    return false;
}

} // namespace vexlo::review
