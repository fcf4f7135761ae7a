#pragma once
// Base64 (the standard alphabet, "=" padding) for pixels that travel or rest inside JSON.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of padded Base64 text; none for text that isn't (a wrong length, a foreign
// character, padding in the middle).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace vexlo
