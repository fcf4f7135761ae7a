/*
 * Decodes one sequence at a time. The check and the mend both walk the text by the byte counts the
 * decoder returns; at a malformed sequence the check stops, while the mend goes on.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace vexlo {

std::optional<CodePoint> decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80)
        return CodePoint{b0, 1};
    std::size_t len;
    // The least value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    char32_t value, min;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, value = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, value = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, value = b0 & 0x07, min = 0x10000;
    else
        return std::nullopt;
    // Tested before the loop, which reads without bounds checks.
    if (pos + len > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return CodePoint{value, len};
}

bool is_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto cp = decode_utf8(text, pos);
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
        if (auto cp = decode_utf8(text, pos)) {
            out.append(text.substr(pos, cp->bytes));
            pos += cp->bytes;
        } else {
            out += "\xEF\xBF\xBD";
            // Skipping a single byte keeps what follows a broken start: E2 41 becomes U+FFFD, then
            // "A".
            ++pos;
        }
    }
    return out;
}

} // namespace vexlo
