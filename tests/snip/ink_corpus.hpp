#pragma once
// Pictures of sensitive text drawn at known places, for judging the cover on ink: each listed
// item's words are known from the drawing, so what recognition found can be laid over them as the
// editor lays its cover, and the ink left of them counted, and the words beside them at a word
// space checked for being untouched. Used by the OCR tests and the cover bench.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "snip/drawn_text.hpp"
#include "snip/ocr_result.hpp"

namespace vexlo::snip::test {

// A row of text with its items in [[ ]]: "token [[ghp_A1b2]] set".
inline const std::vector<std::string>& corpus_rows() {
    static const std::vector<std::string> rows = {
        "token [[ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8]] set",
        "export KEY=x [[sk_live_51HqX3aBcDeFgHiJk]] then",
        "id [[AKIAIOSFODNN7EXAMPLE]] done",
        "Ann Lee [[<ann.lee@site.io>]] wrote",
        "mail [[j_doe-2@mail.example.org]] now",
        "from [[first_mid_last@corp.io]] and [[a_b_c@x.org]] ok",
        "host [[192.168.10.20]] and [[2001:db8::ff00:42]] up",
        "card [[4111 1111 1111 1111]] exp",
        "call [[+44 20 7946 0958]] or [[555.123.4567]]",
        "or [[+1-202-555-0173]] and [[+49 (0)30 901820]]",
    };
    return rows;
}

struct CorpusItem {
    std::size_t row;
    std::size_t first, last; // the row's words it is made of
};

struct CorpusPage {
    std::string name;
    Drawing drawing;
    std::vector<CorpusItem> items;
};

struct CorpusFont {
    const char* family;
    bool mono;
};

inline constexpr CorpusFont corpus_fonts[] = {
    {"DejaVu Sans Mono", true}, {"Noto Sans Mono", true},   {"Liberation Mono", true},
    {"DejaVu Sans", false},     {"Liberation Sans", false},
};
inline constexpr int corpus_sizes[] = {13, 18, 24};

inline constexpr Rgb corpus_paper{0.97, 0.97, 0.96, 1}, corpus_ink{0.1, 0.1, 0.12, 1};
inline constexpr Rgb corpus_dark{0.12, 0.13, 0.15, 1}, corpus_light{0.86, 0.87, 0.85, 1};

// The rows drawn in one font and size; `items` say which words make each item.
inline CorpusPage corpus_page(const std::vector<std::string>& marked, const char* font, int size,
                              Rgb background, Rgb ink) {
    CorpusPage page;
    std::vector<TextRow> rows;
    for (std::size_t r = 0; r < marked.size(); ++r) {
        std::string text;
        std::size_t word = 0, first = 0;
        for (std::size_t i = 0; i < marked[r].size(); ++i) {
            if (marked[r].compare(i, 2, "[[") == 0) {
                first = word;
                ++i;
                continue;
            }
            if (marked[r].compare(i, 2, "]]") == 0) {
                page.items.push_back({r, first, word});
                ++i;
                continue;
            }
            if (marked[r][i] == ' ')
                ++word;
            text += marked[r][i];
        }
        rows.push_back({text, size, 12, 10 + int(std::lround(1.6 * size * double(r))), font});
    }
    page.name = fmt::format("{} {} px", font, size);
    page.drawing =
        draw(rows, 36 * size, 20 + int(std::lround(1.6 * size * double(marked.size()))), background, ink);
    return page;
}

// Two pictures side by side, as two windows: b's words move right by a's width.
inline CorpusPage side_by_side(CorpusPage a, const CorpusPage& b) {
    Picture both = blank_picture(a.drawing.picture.w + b.drawing.picture.w,
                                 std::max(a.drawing.picture.h, b.drawing.picture.h));
    const auto paste = [&](const Picture& p, std::uint32_t at) {
        for (std::uint32_t y = 0; y < p.h; ++y)
            std::memcpy(both.rgba.data() + (std::size_t(y) * both.w + at) * 4,
                        p.rgba.data() + std::size_t(y) * p.w * 4, std::size_t(p.w) * 4);
    };
    paste(a.drawing.picture, 0);
    paste(b.drawing.picture, a.drawing.picture.w);
    const std::size_t rows = a.drawing.words.empty() ? 0 : a.drawing.words.back().row + 1;
    for (DrawnWord w : b.drawing.words) {
        w.x += a.drawing.picture.w;
        w.row += rows;
        a.drawing.words.push_back(w);
    }
    for (CorpusItem item : b.items) {
        item.row += rows;
        a.items.push_back(item);
    }
    a.name += " beside " + b.name;
    a.drawing.picture = std::move(both);
    return a;
}

// Every page: each font at each size, dark on light and light on dark, and two monospaced
// terminals side by side in different fonts, sizes and colours.
inline std::vector<CorpusPage> corpus_pages() {
    std::vector<CorpusPage> pages;
    for (const CorpusFont& f : corpus_fonts)
        for (int size : corpus_sizes) {
            pages.push_back(corpus_page(corpus_rows(), f.family, size, corpus_paper, corpus_ink));
            pages.back().name += " dark on light";
            pages.push_back(corpus_page(corpus_rows(), f.family, size, corpus_dark, corpus_light));
            pages.back().name += " light on dark";
        }
    const std::vector<std::string> left(corpus_rows().begin() + 3, corpus_rows().end());
    pages.push_back(side_by_side(corpus_page(left, "Noto Sans Mono", 14, corpus_paper, corpus_ink),
                                 corpus_page(left, "Liberation Mono", 18, corpus_dark, corpus_light)));
    return pages;
}

struct CoverScore {
    int items = 0, found = 0, whole = 0;
    long pixels_left = 0;       // ink of found items left uncovered
    int neighbours_touched = 0; // words beside an item at a word space that a cover reaches
    std::vector<std::string> faults;
};

// Lays the editor's cover (each found box grown by `pad`) over the page and counts.
inline CoverScore score_cover(const CorpusPage& page, const std::vector<Found>& found, double pad = 2) {
    CoverScore score;
    const Picture& p = page.drawing.picture;
    std::vector<std::uint8_t> covered(std::size_t(p.w) * p.h, 0);
    for (const Found& f : found) {
        const auto x0 = std::clamp<long>(long(std::floor(f.x - pad)), 0, p.w);
        const auto y0 = std::clamp<long>(long(std::floor(f.y - pad)), 0, p.h);
        const auto x1 = std::clamp<long>(long(std::ceil(f.x + f.w + pad)), 0, p.w);
        const auto y1 = std::clamp<long>(long(std::ceil(f.y + f.h + pad)), 0, p.h);
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x)
                covered[std::size_t(y) * p.w + std::size_t(x)] = 1;
    }
    // The page's paper is its top-left pixel; ink is what differs from it.
    const auto inked = [&](long x, long y) {
        const std::uint8_t* px = p.rgba.data() + (std::size_t(y) * p.w + std::size_t(x)) * 4;
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(px[c]) - int(p.rgba[std::size_t(c)])));
        return d > 40;
    };
    // Ink of a word: (inked pixels, of them covered).
    const auto ink_of = [&](const DrawnWord& w) {
        std::pair<long, long> n{0, 0};
        for (long y = std::max(0L, long(std::floor(w.y)));
             y < std::min<long>(p.h, long(std::ceil(w.y + w.h))); ++y)
            for (long x = std::max(0L, long(std::floor(w.x)));
                 x < std::min<long>(p.w, long(std::ceil(w.x + w.w))); ++x)
                if (inked(x, y)) {
                    ++n.first;
                    n.second += covered[std::size_t(y) * p.w + std::size_t(x)];
                }
        return n;
    };
    std::vector<std::vector<const DrawnWord*>> rows;
    for (const DrawnWord& w : page.drawing.words) {
        if (rows.size() <= w.row)
            rows.resize(w.row + 1);
        rows[w.row].push_back(&w);
    }
    for (const CorpusItem& item : page.items) {
        ++score.items;
        const auto& words = rows[item.row];
        long ink = 0, hidden = 0;
        std::string text;
        for (std::size_t i = item.first; i <= item.last; ++i) {
            const auto [n, c] = ink_of(*words[i]);
            ink += n;
            hidden += c;
            text += (text.empty() ? "" : " ") + words[i]->text;
        }
        if (hidden == 0) {
            score.faults.push_back(fmt::format("{}: not found", text));
            continue;
        }
        ++score.found;
        score.pixels_left += ink - hidden;
        if (ink == hidden)
            ++score.whole;
        else
            score.faults.push_back(fmt::format("{}: {} pixels of ink left", text, ink - hidden));
        for (std::size_t i : {item.first - 1, item.last + 1}) {
            if (i >= words.size())
                continue;
            const bool in_item = std::any_of(page.items.begin(), page.items.end(), [&](const CorpusItem& o) {
                return o.row == item.row && o.first <= i && i <= o.last;
            });
            if (!in_item && ink_of(*words[i]).second > 0) {
                ++score.neighbours_touched;
                score.faults.push_back(fmt::format("{}: its neighbour {} is touched", text, words[i]->text));
            }
        }
    }
    return score;
}

} // namespace vexlo::snip::test
