#pragma once
// Reading the text of a snip: the crop of its source picture is reduced when it is larger than
// the engine reads in one piece, composited onto white, read, and the word boxes are mapped back
// to source pixels; then sensitive text is tagged.
#include <chrono>
#include <functional>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "platform/ocr/text_reader.hpp"
#include "snip/ocr_result.hpp"
#include "snip/picture.hpp"

namespace vexlo::snip {

// How much processor time one recognition may spend before it is stopped.
inline constexpr std::chrono::milliseconds ocr_deadline{60'000};

using OpenTextReader = std::function<Result<std::shared_ptr<platform::ocr::TextReader>>()>;

// The crop as the editor sends it: each of x, y, w, h a JSON number rounded half away from zero
// and clamped to 32 bits, anything else 0; x and y below 0 become 0.
Rect ocr_crop(const nlohmann::json& crop);

// Reads the text of `source` inside `crop` (clamped to the picture). An empty crop gives empty
// lists without opening a reader. Blocks for as long as recognition takes; any thread.
[[nodiscard]] Result<OcrResult> read_text(const Picture& source, Rect crop,
                                          const OpenTextReader& open_reader);

// The same with the Tesseract reader and ocr_deadline.
[[nodiscard]] Result<OcrResult> read_text(const Picture& source, Rect crop);

} // namespace vexlo::snip
