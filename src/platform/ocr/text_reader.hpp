#pragma once
// Text recognition on Tesseract 5 (LSTM engine). A TextReader reads the words and lines of an RGB
// picture; snip code turns them into source-picture boxes. Tests put a fake reader in its place.
//
//     auto reader = tesseract_reader(std::chrono::seconds(60));
//     if (!reader) return fail(reader.error());
//     auto lines = (*reader)->read({rgb.data(), w, h, w * 3, PixelFormat::Rgb});
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/pixels.hpp"
#include "base/result.hpp"

namespace vexlo::platform::ocr {

struct Word {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0; // pixels of the image read
};

struct Line {
    std::string text;
    std::vector<Word> words;
};

class TextReader {
  public:
    virtual ~TextReader() = default;
    // The largest width or height read in one piece; callers reduce bigger pictures first.
    virtual std::uint32_t max_dimension() const = 0;
    // The lines of the image (PixelFormat::Rgb) in reading order. Blocks; any thread; several
    // reads may run at once.
    [[nodiscard]] virtual Result<std::vector<Line>> read(const PixelView& image) = 0;
};

// What to install when no language can be read: the package of the user's own language.
std::string no_language_text(std::span<const std::string> locales);

// The Tesseract reader for the languages of the user's locale that have data installed, then
// English. Fails with no_language_text when none has. A read whose thread spends more than
// `deadline` of processor time on it is stopped and fails. Loaded engines are kept for the next
// read.
[[nodiscard]] Result<std::shared_ptr<TextReader>> tesseract_reader(std::chrono::milliseconds deadline);

// Tesseract language codes for locale names such as "de_DE.UTF-8" or "pt_BR", in order and
// without repeats, followed by "eng"; only those that `installed` accepts.
std::vector<std::string> languages_for(std::span<const std::string> locales,
                                       const std::function<bool(const std::string&)>& installed);

} // namespace vexlo::platform::ocr
