/*
 * Turns bytes into Base64 text and back, packing three bytes into a 24-bit number that is cut into
 * four 6-bit values. Both directions keep the first byte in the highest bits, so their shifts must
 * stay matched.
 */
#include "base/base64.hpp"

namespace vexlo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet, "=" included, which is how the decoder rejects
// padding in an earlier group.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], kAlphabet[v & 63]};
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // Missing bytes count as zero bits: the single byte 65 gives 16, 16 and two pads, "QQ==".
        const std::uint32_t v = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0);
        out += {kAlphabet[v >> 18], kAlphabet[v >> 12 & 63], left == 2 ? kAlphabet[v >> 6 & 63] : '=', '='};
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=')
            return std::nullopt; // "x=y=" and the like
        std::uint32_t v = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int s = sextet(text[i + k]);
            if (s < 0)
                return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(s);
        }
        // Moves a short group up to its full 24-bit place: "QQ==" gives 1040, shifted by 12, whose
        // top byte is 65.
        v <<= 6 * pad;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8 & 255));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(v & 255));
    }
    return out;
}

} // namespace vexlo
