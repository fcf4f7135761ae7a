#pragma once
// Tagging of text that looks sensitive (e-mail addresses, IP addresses, API keys and tokens,
// payment card numbers, phone numbers) among recognised words, so the editor can offer to hide it.
#include <span>
#include <vector>

#include "snip/ocr_result.hpp"

namespace vexlo::snip {

// The engine joins text side by side into one line, across two windows or the columns of a
// table; here each line is cut where its words are a column gap apart, so nothing found spans
// two columns. Pure; any thread.
std::vector<OcrLine> split_at_column_gaps(std::vector<OcrLine> lines);

// A gap between glyphs narrower than this (pixels) is no word space in `line`: half the usual
// gap between its words, which monospaced and proportional fonts set very differently. Pure.
double narrower_than_a_space(const OcrLine& line);

// The tagged pieces in reading order, line by line. Each word belongs to at most one piece;
// addresses, card and phone numbers may span several consecutive words of a line, and a piece's
// box is the union of its words'. Pure; any thread.
std::vector<Found> tag_sensitive(std::span<const OcrLine> lines);

} // namespace vexlo::snip
