#include "snip/sensitive_text.hpp"

#include <algorithm>
#include <array>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::snip {

namespace {

// Prefixes of the API keys and access tokens that well-known services issue, compared
// case-sensitively at the start of a word.
constexpr std::array<std::string_view, 10> token_prefixes = {
    "sk-", "sk_live_", "pk_live_", "rk_live_", "ghp_", "gho_", "github_pat_", "AKIA", "AIza", "xox",
};

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_key_char(char c) {
    return is_ascii_digit(c) || is_ascii_letter(c) || c == '_' || c == '-';
}

template <typename Pred> bool all_of(std::string_view s, Pred pred) {
    return std::all_of(s.begin(), s.end(), pred);
}

std::size_t count_digits(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_ascii_digit));
}

// Unicode letters and digits, classified by the C.UTF-8 locale whatever the program's own locale
// is; without it only ASCII counts.
bool is_unicode_alnum(char32_t c) {
    static const std::optional<std::locale> utf8 = []() -> std::optional<std::locale> {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }();
    if (c < 0x80)
        return is_ascii_digit(static_cast<char>(c)) || is_ascii_letter(static_cast<char>(c));
    if (!utf8 || c > 0x10FFFF)
        return false;
    return std::use_facet<std::ctype<wchar_t>>(*utf8).is(std::ctype_base::alnum, static_cast<wchar_t>(c));
}

// Decodes the UTF-8 character of `s` at `at` and moves past it; malformed bytes give a value
// beyond Unicode, which is never a letter or digit.
char32_t next_char(std::string_view s, std::size_t& at) {
    const auto b0 = static_cast<unsigned char>(s[at++]);
    if (b0 < 0x80)
        return b0;
    const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
    if (extra < 0 || at + static_cast<std::size_t>(extra) > s.size())
        return 0x110000;
    char32_t c = b0 & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        const auto b = static_cast<unsigned char>(s[at++]);
        if ((b & 0xC0) != 0x80)
            return 0x110000;
        c = (c << 6) | (b & 0x3F);
    }
    return c;
}

bool is_email_part(std::string_view part) {
    if (part.empty())
        return false;
    for (std::size_t at = 0; at < part.size();) {
        const char32_t c = next_char(part, at);
        if (!is_unicode_alnum(c) && c != '.' && c != '_' && c != '%' && c != '+' && c != '-')
            return false;
    }
    return true;
}

std::string_view clean(std::string_view word) {
    constexpr std::string_view both_ends = "\"',;<>[]{}";
    constexpr std::string_view end_only = ".:!?";
    while (!word.empty() && both_ends.find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    while (!word.empty() && both_ends.find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    while (!word.empty() && end_only.find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word;
}

bool is_email(std::string_view w) {
    const auto at = w.find('@');
    if (at == std::string_view::npos)
        return false;
    const std::string_view local = w.substr(0, at), domain = w.substr(at + 1);
    return is_email_part(local) && is_email_part(domain) && domain.find('.') != std::string_view::npos &&
           domain.front() != '.';
}

bool is_ip(std::string_view w) {
    // Four dotted decimal parts of at most 255, leading zeros allowed.
    int parts = 0;
    bool dotted = true;
    for (std::size_t start = 0; dotted && start <= w.size(); ++parts) {
        const std::size_t end = std::min(w.find('.', start), w.size());
        const std::string_view part = w.substr(start, end - start);
        dotted = !part.empty() && part.size() <= 3 && all_of(part, is_ascii_digit);
        // Only a part of one to three digits is added up: a long run of digits would overflow.
        int value = 0;
        for (char c : dotted ? part : std::string_view())
            value = value * 10 + (c - '0');
        dotted = dotted && value <= 255;
        start = end + 1;
    }
    if (dotted && parts == 4)
        return true;
    // Colon-separated hexadecimal groups.
    const auto colons = std::count(w.begin(), w.end(), ':');
    return w.size() >= 7 && (colons > 2 || w.find("::") != std::string_view::npos) &&
           all_of(w, [](char c) { return c == ':' || is_hex_digit(c); }) &&
           std::any_of(w.begin(), w.end(), is_hex_digit);
}

bool is_key(std::string_view w) {
    if (w.size() < 12 || !all_of(w, is_key_char))
        return false;
    for (std::string_view prefix : token_prefixes)
        if (w.starts_with(prefix))
            return true;
    return w.size() >= 20 && std::any_of(w.begin(), w.end(), is_ascii_digit) &&
           std::any_of(w.begin(), w.end(), is_ascii_letter);
}

bool is_number_word(std::string_view w) {
    constexpr std::string_view extra = "+()-./";
    return !w.empty() && count_digits(w) > 0 &&
           all_of(w, [&](char c) { return is_ascii_digit(c) || extra.find(c) != std::string_view::npos; }) &&
           !is_ip(w);
}

bool passes_luhn(std::string_view text) {
    int sum = 0;
    bool doubled = false;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        if (!is_ascii_digit(*it))
            continue;
        int d = *it - '0';
        if (doubled && (d *= 2) >= 10)
            d -= 9;
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// A single word such as 2023-05-12 or 12/05/2023: three all-digit pieces of 4, 1–2, 1–2 digits,
// or of 1–2, 1–2 and 2 or 4 digits.
bool is_date(std::string_view w) {
    std::vector<std::size_t> sizes;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= w.size(); ++i) {
        if (i == w.size() || w[i] == '-' || w[i] == '/' || w[i] == '.') {
            const std::string_view piece = w.substr(start, i - start);
            if (piece.empty() || !all_of(piece, is_ascii_digit))
                return false;
            sizes.push_back(piece.size());
            start = i + 1;
        }
    }
    auto short_piece = [](std::size_t n) { return n == 1 || n == 2; };
    return sizes.size() == 3 &&
           ((sizes[0] == 4 && short_piece(sizes[1]) && short_piece(sizes[2])) ||
            (short_piece(sizes[0]) && short_piece(sizes[1]) && (sizes[2] == 2 || sizes[2] == 4)));
}

std::optional<SensitiveKind> number_kind(const std::vector<std::string_view>& run) {
    std::string joined;
    for (std::string_view w : run) {
        if (!joined.empty())
            joined += ' ';
        joined += w;
    }
    const std::size_t digits = count_digits(joined);
    const bool plus_or_paren = joined.find_first_of("+(") != std::string::npos;
    if (!plus_or_paren && digits >= 13 && digits <= 19 && passes_luhn(joined))
        return SensitiveKind::card;
    if (digits < 7 || digits > 15 || (run.size() == 1 && is_date(run[0])))
        return std::nullopt;
    if (plus_or_paren || joined.find_first_of("- .") != std::string::npos || digits >= 10)
        return SensitiveKind::phone;
    return std::nullopt;
}

Found found_over(SensitiveKind kind, std::span<const OcrWord> words) {
    double left = words[0].x, top = words[0].y, right = words[0].x + words[0].w,
           bottom = words[0].y + words[0].h;
    for (const OcrWord& w : words.subspan(1)) {
        left = std::min(left, w.x);
        top = std::min(top, w.y);
        right = std::max(right, w.x + w.w);
        bottom = std::max(bottom, w.y + w.h);
    }
    return Found{kind, left, top, right - left, bottom - top};
}

// The engine often cuts an address into words: monospaced text spaces every character alike,
// so the room around a `.` or `@` reads as a space ("maria. lopez@example.com",
// "ann.lee@example. com"). Every piece must be covered, so an address is built from the words
// around its `@` word that continue it.
constexpr std::size_t max_address_words = 6;

// The word without the quotes and brackets that may open an address.
std::string_view unopened(std::string_view w) {
    while (!w.empty() && std::string_view("\"'<([{").find(w.front()) != std::string_view::npos)
        w.remove_prefix(1);
    return w;
}

bool ends_local_piece(std::string_view w) {
    w = unopened(w);
    return !w.empty() && std::string_view("._-").find(w.back()) != std::string_view::npos && is_email_part(w);
}

bool starts_domain_piece(std::string_view w) {
    w = clean(w);
    return w.size() > 1 && w.front() == '.' && is_email_part(w);
}

// Whether `b` may carry on the address where `a` stops. Before the `@`, a word ending in `.`,
// `_` or `-` does, after it a word starting with `.`, whatever the gap; elsewhere the gap must be
// narrower than a space and the seam at a `.` or `@`.
bool continues(const OcrWord& a, const OcrWord& b, bool after_at) {
    if (!after_at && ends_local_piece(a.text))
        return true;
    if (after_at && starts_domain_piece(b.text))
        return true;
    const double gap = b.x - (a.x + a.w);
    const auto seam = [](char c) { return c == '.' || c == '@'; };
    return gap <= 0.5 * std::max(a.h, b.h) && !a.text.empty() && !b.text.empty() &&
           (seam(a.text.back()) || seam(b.text.front()));
}

// The widest run of untaken words [from, end) around word `at` (which holds an `@`) that joins
// without spaces into an address; an empty run when there is none.
std::pair<std::size_t, std::size_t> address_around(std::span<const OcrWord> words,
                                                   const std::vector<bool>& taken, std::size_t at) {
    std::size_t first = at, last = at;
    while (first > 0 && last - first + 1 < max_address_words && !taken[first - 1] &&
           continues(words[first - 1], words[first], false))
        --first;
    while (last + 1 < words.size() && last - first + 1 < max_address_words && !taken[last + 1] &&
           continues(words[last], words[last + 1], true))
        ++last;
    std::pair<std::size_t, std::size_t> best{at, at};
    for (std::size_t from = first; from <= at; ++from)
        for (std::size_t end = last + 1; end > at; --end) {
            if (end - from <= best.second - best.first)
                break;
            std::string joined;
            for (std::size_t k = from; k < end; ++k)
                joined += words[k].text;
            if (is_email(clean(joined)))
                best = {from, end};
        }
    return best;
}

// The engine puts spaces where a person sees none: after a colon in monospaced text
// ("2001: db8: :ff00:42"), or inside a long token it can't read in one piece. Words that only
// together make an address or a key are one piece when each seam is such a space: the gap is
// narrower than a word space, or it sits at a character the kind is built of, which spaces
// monospaced letters as widely as a space.
constexpr std::size_t max_joined_words = 8;

// Words further apart than this many times the line's height are in different columns: two
// windows side by side, panes, a table. A double space in monospaced text stays below it.
constexpr double column_gap = 1.6;

double tallest(std::span<const OcrWord> words) {
    double h = 0;
    for (const OcrWord& w : words)
        h = std::max(h, w.h);
    return h;
}

// A seam narrower than half a word space, or at a character the kind is built of and narrower
// than a monospaced space, is one the engine made up.
bool stray_space(const OcrWord& a, const OcrWord& b, std::string_view seam_chars, double line_h,
                 double tight) {
    const double gap = b.x - (a.x + a.w);
    if (gap < tight)
        return true;
    const auto at_seam = [&](char c) { return seam_chars.find(c) != std::string_view::npos; };
    return gap < 0.9 * line_h && !a.text.empty() && !b.text.empty() &&
           (at_seam(a.text.back()) || at_seam(b.text.front()));
}

// The longest run of two or more words from `at` that joins into an IP address or a key, as a
// count of words (0 when there is none) and the kind.
std::pair<std::size_t, SensitiveKind> joined_token(std::span<const OcrWord> words, std::size_t at,
                                                   double line_h, double tight) {
    std::string joined = words[at].text;
    std::pair<std::size_t, SensitiveKind> best{0, SensitiveKind::ip};
    for (std::size_t end = at + 1; end < words.size() && end - at < max_joined_words; ++end) {
        const bool ip_seam = stray_space(words[end - 1], words[end], ":.", line_h, tight);
        const bool key_seam = stray_space(words[end - 1], words[end], "_-", line_h, tight);
        if (!ip_seam && !key_seam)
            break;
        joined += words[end].text;
        const std::string_view w = clean(joined);
        if (ip_seam && is_ip(w))
            best = {end + 1 - at, SensitiveKind::ip};
        else if (key_seam && is_key(w))
            best = {end + 1 - at, SensitiveKind::key};
    }
    return best;
}

} // namespace

double narrower_than_a_space(const OcrLine& line) {
    const double line_h = tallest(line.words);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < line.words.size(); ++i) {
        const double gap = line.words[i].x - (line.words[i - 1].x + line.words[i - 1].w);
        if (gap >= 0.15 * line_h)
            gaps.push_back(gap);
    }
    if (gaps.empty())
        return 0.15 * line_h;
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    return 0.5 * gaps[gaps.size() / 2];
}

std::vector<OcrLine> split_at_column_gaps(std::vector<OcrLine> lines) {
    std::vector<OcrLine> out;
    for (OcrLine& line : lines) {
        const double line_h = tallest(line.words);
        std::vector<OcrLine> pieces(1);
        for (std::size_t i = 0; i < line.words.size(); ++i) {
            if (i > 0 && line.words[i].x - (line.words[i - 1].x + line.words[i - 1].w) > column_gap * line_h)
                pieces.emplace_back();
            pieces.back().words.push_back(line.words[i]);
        }
        if (pieces.size() == 1) {
            out.push_back(std::move(line));
            continue;
        }
        for (OcrLine& piece : pieces) {
            for (const OcrWord& w : piece.words)
                piece.text += (piece.text.empty() ? "" : " ") + w.text;
            out.push_back(std::move(piece));
        }
    }
    return out;
}

std::vector<Found> tag_sensitive(std::span<const OcrLine> lines) {
    std::vector<Found> found;
    for (const OcrLine& line : lines) {
        const std::span<const OcrWord> words = line.words;
        std::vector<std::string_view> cleaned;
        for (const OcrWord& w : words)
            cleaned.push_back(clean(w.text));
        // Found pieces of this line by their first word, and the words they cover.
        std::vector<std::pair<std::size_t, Found>> pieces;
        std::vector<bool> taken(words.size(), false);
        const auto take = [&](SensitiveKind kind, std::size_t from, std::size_t end) {
            pieces.emplace_back(from, found_over(kind, words.subspan(from, end - from)));
            std::fill(taken.begin() + std::ptrdiff_t(from), taken.begin() + std::ptrdiff_t(end), true);
        };
        const double line_h = tallest(words), tight = narrower_than_a_space(line);
        for (std::size_t i = 0; i < words.size();) {
            if (const auto [n, kind] = joined_token(words, i, line_h, tight); n > 0) {
                take(kind, i, i + n);
                i += n;
                continue;
            }
            const std::string_view w = cleaned[i];
            const std::optional<SensitiveKind> single = is_ip(w)    ? SensitiveKind::ip
                                                        : is_key(w) ? std::optional(SensitiveKind::key)
                                                                    : std::nullopt;
            if (single) {
                take(*single, i, i + 1);
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < words.size() && is_number_word(cleaned[end]))
                ++end;
            if (end == i) {
                ++i;
                continue;
            }
            const std::vector<std::string_view> run(cleaned.begin() + static_cast<std::ptrdiff_t>(i),
                                                    cleaned.begin() + static_cast<std::ptrdiff_t>(end));
            if (const auto kind = number_kind(run))
                take(*kind, i, end);
            i = end;
        }
        // Then addresses, around their @ word, over the words that continue them and nothing
        // tagged already covers.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].text.find('@') == std::string::npos || taken[i])
                continue;
            const auto [from, end] = address_around(words, taken, i);
            if (end > from) {
                take(SensitiveKind::email, from, end);
                i = end - 1;
            }
        }
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [first, piece] : pieces)
            found.push_back(piece);
    }
    return found;
}

} // namespace vexlo::snip
