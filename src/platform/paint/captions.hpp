#pragma once
// Captions drawn into video pictures: one transcript line, white semibold text centred in the
// picture's middle 84 %, on a rounded black box (78 % opaque) or with a black outline, near the
// bottom or the top.
//
//     auto painter = CaptionPainter::create(1920, 1080, {.scale = 0.045f});
//     painter->draw(picture, line_index, text);   // each picture the line is shown on
//
// A line is laid out and drawn once, when its index differs from the last one drawn, into a
// small image of just the caption's rectangle; each picture then only gets that rectangle
// blended into its planes. Text goes through Pango as plain text, never markup. One thread at
// a time; any thread.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/pixels.hpp"
#include "base/result.hpp"

namespace vexlo::platform::paint {

struct CaptionStyle {
    float scale = 0.045f; // the font size as a fraction of the picture height
    bool top = false;     // at the top instead of the bottom
    bool outline = false; // outlined text instead of a box
};

// Where a caption lies in the picture, in pixels.
struct CaptionBox {
    double left = 0, top = 0, width = 0, height = 0;
};

class CaptionPainter {
  public:
    [[nodiscard]] static Result<CaptionPainter> create(std::uint32_t width, std::uint32_t height,
                                                       const CaptionStyle& style);

    CaptionPainter(CaptionPainter&&) noexcept;
    CaptionPainter& operator=(CaptionPainter&&) noexcept;
    ~CaptionPainter();

    // The font size in pixels: the scale times the picture height, at least 10.
    double font_size() const;

    // Draws the line `index` with `text` into `picture` (of the painter's size). `index` names
    // the text: the same index means the same text, so its drawing is reused.
    void draw(const Yuv420View& picture, std::size_t index, std::string_view text);

    // The box (or, outlined, the text's band) of the line drawn last, for tests and callers
    // that want to know where it went; empty before the first draw.
    CaptionBox last_box() const;

  private:
    struct State;
    explicit CaptionPainter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vexlo::platform::paint
