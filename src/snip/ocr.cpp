#include "snip/ocr.hpp"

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
    result.found = tag_sensitive(result.lines);
    return result;
}

Result<OcrResult> read_text(const Picture& source, Rect crop) {
    return read_text(source, crop, [] { return platform::ocr::tesseract_reader(ocr_deadline); });
}

} // namespace vexlo::snip
