#include "snip/ocr.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/image/codec.hpp"
#include "snip/sensitive_text.hpp"

namespace vexlo::snip {

namespace {

// Every f-th pixel of every f-th row, starting at 0, composited onto white. Plain picking keeps
// the work bounded and lets boxes map back exactly by multiplying with f.
std::vector<std::uint8_t> reduce_on_white(const Picture& p, std::uint32_t f, std::uint32_t w,
                                          std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    std::uint8_t* out = rgb.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = p.rgba.data() + std::size_t{y} * f * p.w * 4;
        for (std::uint32_t x = 0; x < w; ++x, out += 3) {
            const std::uint8_t* px = row + std::size_t{x} * f * 4;
            for (int c = 0; c < 3; ++c)
                out[c] = platform::image::over_white(px[c], px[3]);
        }
    }
    return rgb;
}

// The words recognition reads leave out characters a person still reads: an `_` is read as a
// gap ("j_doe@..." as "j" and "doe@..."), the tail of a long token may be dropped. So a found
// box is widened over the ink beside it, as far as the ink carries on with gaps narrower than a
// word space, and grown up and down over the ink it then holds. A column inked from top to bottom
// is no letter but another background (a window's edge), where it stops too.
// Where a line's letters sit: the rows of its words of a usual height (the engine gives a word
// now and then a box reaching into the next line), and the narrowest blank that is a word space.
struct TextBand {
    double top = 0, bottom = 0, height = 0, space = 0;
};

TextBand band_of(const OcrLine& line) {
    std::vector<double> heights;
    for (const OcrWord& w : line.words)
        heights.push_back(w.h);
    std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(heights.size() / 2), heights.end());
    TextBand band{std::numeric_limits<double>::max(), 0, heights[heights.size() / 2],
                  narrower_than_a_space(line)};
    for (const OcrWord& w : line.words)
        if (w.h <= 1.4 * band.height) {
            band.top = std::min(band.top, w.y);
            band.bottom = std::max(band.bottom, w.y + w.h);
        }
    return band;
}

// The band of the line a found piece lies on.
TextBand band_around(const std::vector<OcrLine>& lines, const Found& f) {
    const double cx = f.x + f.w / 2, cy = f.y + f.h / 2;
    for (const OcrLine& line : lines) {
        if (line.words.empty())
            continue;
        const OcrWord &first = line.words.front(), &last = line.words.back();
        const bool across = cx >= first.x && cx <= last.x + last.w;
        const bool along = std::any_of(line.words.begin(), line.words.end(),
                                       [&](const OcrWord& w) { return cy >= w.y && cy <= w.y + w.h; });
        if (across && along)
            return band_of(line);
    }
    return TextBand{f.y, f.y + f.h, f.h, 0.15 * f.h};
}

class InkReach {
  public:
    InkReach(const Picture& p, Rect crop) : m_p(p), m_crop(crop) {}

    void widen(Found& f, const TextBand& band) const {
        const double h = band.height;
        const std::int64_t left = std::int64_t(std::floor(f.x)) - m_crop.x;
        const std::int64_t right = std::int64_t(std::ceil(f.x + f.w)) - m_crop.x;
        // The rows searched: the line's letters, and a little below them for an `_`.
        const auto top =
            std::clamp<std::int64_t>(std::int64_t(std::floor(std::max(f.y, band.top))) - m_crop.y, 0, m_p.h);
        const auto bottom = std::clamp<std::int64_t>(
            std::int64_t(std::ceil(std::min(f.y + f.h, band.bottom) + 0.25 * h)) - m_crop.y, top, m_p.h);
        if (bottom <= top || right <= left || h <= 0)
            return;
        const int background =
            background_of(left - std::int64_t(f.w), right + std::int64_t(f.w), top, bottom);
        // A blank as wide as this is a word space.
        const auto max_blank = std::max<std::int64_t>(1, std::int64_t(std::floor(band.space)));
        const auto reach = [&](std::int64_t from, int step) {
            std::int64_t last = from - step, blank = 0;
            for (std::int64_t x = from; x >= 0 && x < std::int64_t(m_p.w) && blank < max_blank; x += step) {
                const std::int64_t inked = ink_in_column(x, top, bottom, background);
                if (inked * 20 > (bottom - top) * 19)
                    break;
                if (inked > 0) {
                    last = x;
                    blank = 0;
                } else {
                    ++blank;
                }
            }
            return last;
        };
        const std::int64_t new_left = std::min(left, reach(left - 1, -1));
        const std::int64_t new_right = std::max(right - 1, reach(right, 1)) + 1;
        // Up and down over rows that still hold ink, a little way.
        std::int64_t new_top = top, new_bottom = bottom - std::int64_t(std::ceil(0.25 * h));
        const auto limit = std::int64_t(std::ceil(0.3 * h));
        for (std::int64_t n = 0;
             n < limit && new_top > 0 && ink_in_row(new_top - 1, new_left, new_right, background); ++n)
            --new_top;
        for (std::int64_t n = 0; n < limit && new_bottom < std::int64_t(m_p.h) &&
                                 ink_in_row(new_bottom, new_left, new_right, background);
             ++n)
            ++new_bottom;
        const double x0 = std::min(f.x, double(new_left + m_crop.x));
        const double x1 = std::max(f.x + f.w, double(new_right + m_crop.x));
        const double y0 = std::min(f.y, double(new_top + m_crop.y));
        const double y1 = std::max(f.y + f.h, double(new_bottom + m_crop.y));
        f = Found{f.kind, x0, y0, x1 - x0, y1 - y0};
    }

  private:
    // Antialiased edges fade into the background; this much brighter or darker is ink.
    static constexpr int ink_contrast = 60;

    int luma(std::int64_t x, std::int64_t y) const {
        const std::uint8_t* px = m_p.rgba.data() + (std::size_t(y) * m_p.w + std::size_t(x)) * 4;
        int v = (px[0] * 299 + px[1] * 587 + px[2] * 114) / 1000;
        return (v * px[3] + 255 * (255 - px[3])) / 255; // read as it is composited onto white
    }

    // The commonest brightness around the box: text is sparse on its background.
    int background_of(std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) const {
        std::array<int, 16> counts{};
        x0 = std::clamp<std::int64_t>(x0, 0, m_p.w);
        x1 = std::clamp<std::int64_t>(x1, x0, m_p.w);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x)
                ++counts[std::size_t(luma(x, y) / 16)];
        const auto most = std::max_element(counts.begin(), counts.end()) - counts.begin();
        return int(most) * 16 + 8;
    }

    bool ink(std::int64_t x, std::int64_t y, int background) const {
        return std::abs(luma(x, y) - background) > ink_contrast;
    }

    std::int64_t ink_in_column(std::int64_t x, std::int64_t y0, std::int64_t y1, int background) const {
        std::int64_t n = 0;
        for (std::int64_t y = y0; y < y1; ++y)
            n += ink(x, y, background);
        return n;
    }

    bool ink_in_row(std::int64_t y, std::int64_t x0, std::int64_t x1, int background) const {
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min<std::int64_t>(x1, m_p.w); ++x)
            if (ink(x, y, background))
                return true;
        return false;
    }

    const Picture& m_p;
    Rect m_crop;
};

} // namespace

Rect ocr_crop(const nlohmann::json& crop) {
    auto field = [&](const char* key) -> std::int32_t {
        if (!crop.is_object())
            return 0;
        const auto it = crop.find(key);
        return it == crop.end() ? 0 : rounded_i32(*it).value_or(0);
    };
    return Rect{std::max(field("x"), 0), std::max(field("y"), 0), field("w"), field("h")};
}

Result<OcrResult> read_text(const Picture& source, Rect crop, const OpenTextReader& open_reader) {
    const Picture cut = crop_picture(source, crop.x, crop.y, crop.w, crop.h);
    if (cut.w == 0 || cut.h == 0)
        return OcrResult{};

    auto reader = open_reader();
    if (!reader)
        return fail(reader.error());

    const std::uint32_t max_side = std::max<std::uint32_t>((*reader)->max_dimension(), 1);
    const std::uint32_t f = std::max<std::uint32_t>(1, (std::max(cut.w, cut.h) + max_side - 1) / max_side);
    const std::uint32_t w = cut.w / f, h = cut.h / f;
    // A sliver thinner than the factor has nothing left to read.
    if (w == 0 || h == 0)
        return OcrResult{};
    const std::vector<std::uint8_t> rgb = reduce_on_white(cut, f, w, h);

    auto lines = (*reader)->read({rgb.data(), w, h, w * 3, PixelFormat::Rgb});
    if (!lines)
        return fail(lines.error());

    OcrResult result;
    for (platform::ocr::Line& line : *lines) {
        OcrLine out{std::move(line.text), {}};
        for (platform::ocr::Word& word : line.words)
            out.words.push_back(OcrWord{std::move(word.text), word.x * f + crop.x, word.y * f + crop.y,
                                        word.w * f, word.h * f});
        result.lines.push_back(std::move(out));
    }
    result.lines = split_at_column_gaps(std::move(result.lines));
    result.found = tag_sensitive(result.lines);
    const InkReach reach(cut, crop);
    for (Found& found : result.found)
        reach.widen(found, band_around(result.lines, found));
    return result;
}

Result<OcrResult> read_text(const Picture& source, Rect crop) {
    return read_text(source, crop, [] { return platform::ocr::tesseract_reader(ocr_deadline); });
}

} // namespace vexlo::snip
