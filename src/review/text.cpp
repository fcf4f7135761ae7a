/*
 * Trims white space from UTF-8 text and searches it for unwanted characters, one decoded code
 * point at a time, so a space of several bytes is seen whole. The trims answer views into the
 * caller's text, which must outlive them. Malformed bytes stop a trim, while the searches step
 * over them.
 */
#include "review/text.hpp"

#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace vexlo::review {

namespace {

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Start of the code point that ends just before `end` (text is UTF-8).
std::size_t previous_start(std::string_view text, std::size_t end) {
    // `end` must be above 0. Continuation bytes look like 10xxxxxx: for 61 C2 A0 with `end` 3, the
    // walk passes A0 and answers 1.
    std::size_t pos = end - 1;
    while (pos > 0 && (static_cast<std::uint8_t>(text[pos]) & 0xC0) == 0x80)
        --pos;
    return pos;
}

} // namespace

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = decode_utf8(text, pos);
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
        auto cp = decode_utf8(text, start);
        // The code point must reach exactly to `end`. With a space and then a stray continuation
        // byte, the walk lands on the space, which decodes to one byte, not two, so both stay.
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
        auto cp = decode_utf8(text, pos);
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
    // Both ends are inclusive. The gap between 0x200B and 0x200E is what lets the two joiners
    // through.
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00AD, 0x00AD}, {0x061C, 0x061C},   {0x180E, 0x180E},   {0x200B, 0x200B},
        {0x200E, 0x200F}, {0x202A, 0x202E},   {0x2060, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    };
    for (std::size_t pos = 0; pos < text.size();) {
        auto cp = decode_utf8(text, pos);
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
