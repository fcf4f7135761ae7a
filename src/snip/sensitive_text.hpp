#pragma once
// Tagging of text that looks sensitive (e-mail addresses, IP addresses, API keys and tokens,
// payment card numbers, phone numbers) among recognised words, so the editor can offer to hide it.
#include <span>
#include <vector>

#include "snip/ocr_result.hpp"

namespace vexlo::snip {

// The tagged pieces in reading order, line by line. Each word belongs to at most one piece;
// addresses, card and phone numbers may span several consecutive words of a line, and a piece's
// box is the union of its words'. Pure; any thread.
std::vector<Found> tag_sensitive(std::span<const OcrLine> lines);

} // namespace vexlo::snip
