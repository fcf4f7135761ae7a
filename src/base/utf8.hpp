#pragma once
// The one UTF-8 reader: a strict decoder (no overlong forms, surrogates, values past U+10FFFF or
// cut-off sequences) and the check and mend built on it. Text from outside (file names, window
// titles, environment variables, transcripts) is bytes until one of these has read it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo {

struct CodePoint {
    char32_t value;
    std::size_t bytes; // how many bytes of the text it took, 1 to 4
};

// The code point that starts at byte `pos` (< text.size()), or none for a malformed sequence.
std::optional<CodePoint> decode_utf8(std::string_view text, std::size_t pos);

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// `text` with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

} // namespace vexlo
