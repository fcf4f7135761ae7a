#pragma once
// Small UTF-8 text helpers shared by transcripts and recording names (the check and the lossy
// copy are base/utf8.hpp).
#include <string>
#include <string_view>

namespace vexlo::review {

// `text` without Unicode white space at the start, the end, or both. `text` is UTF-8.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Whether `text` holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool has_control_char(std::string_view text);

// Whether `text` holds an invisible format character that can hide or reorder what a name
// shows: the direction marks, embeddings, overrides and isolates (U+202E makes "gnp.exe" read
// "exe.png"), zero-width spaces, word joiners, invisible operators, the byte-order mark, the
// soft hyphen, interlinear annotation marks and tag characters. The zero-width joiner and
// non-joiner are allowed: emoji and several scripts need them.
bool has_format_char(std::string_view text);

} // namespace vexlo::review
