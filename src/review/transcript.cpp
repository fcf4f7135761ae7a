/*
 * Turns transcript lines into SubRip and plain text, and SubRip back into lines. Reading runs from
 * read_transcript through parse_srt, parse_srt_cue and parse_srt_time: a cue that can't be parsed
 * is dropped, and the size limits then refuse the file as a whole. Writing joins each text to one
 * line, because a blank line is what separates cues. cut_transcript chains the two directions,
 * loading the source's lines, cutting them to a range and writing them beside the copy.
 */
#include "review/transcript.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "review/text.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;

namespace {

// A line's text always stays on one line: a line break inside it would end the cue (or
// start a new one) when the file is read back.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A "\r\n" pair is one break and gives one space: "a\r\nb" becomes "a b".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so `end` must be checked to refuse
    // "12x". It also reads "inf" and "nan", which the last test refuses.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    // Empty parts are kept, so the result has at least one entry, and the parts are views into
    // `text`. `separator` must not be empty: it would match at 0 and the loop would never advance.
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        if (at == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

} // namespace

fs::path srt_path(const fs::path& recording) {
    // replace_extension edits its path in place, hence the copy, and adds the dot itself:
    // "a.b.mp4" gives "a.b.srt". Recordings that differ only in their extension share one
    // transcript.
    return fs::path(recording).replace_extension("srt");
}

fs::path txt_path(const fs::path& recording) {
    return fs::path(recording).replace_extension("txt");
}

std::string srt_time(double seconds) {
    std::uint64_t ms = 0;
    if (seconds > 0) {
        // Rounding comes before the split into fields so that it carries: 59.9996 s is 60,000 ms
        // and prints as 00:01:00,000, not as 60 seconds.
        const double rounded = std::round(seconds * 1000);
        // 2^64 as a double: anything at or past it saturates.
        ms = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                               : static_cast<std::uint64_t>(rounded);
    }
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                       ms % 1000);
}

std::string srt_text(std::span<const Line> lines) {
    std::string out;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const Line& line = lines[n];
        // one_line runs first, so a break at either edge becomes a space that trim removes. The
        // trimmed view points into one_line's temporary, which lives until format has copied it.
        out += fmt::format("{}\r\n{} --> {}\r\n{}\r\n\r\n", n + 1, srt_time(line.start), srt_time(line.end),
                           trim(one_line(line.text)));
    }
    return out;
}

std::string transcript_text(std::span<const Line> lines) {
    std::string out;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // A line that ends at 10.0 followed by one that starts at 11.5 gives a paragraph break.
        // Overlapping lines have a negative gap and get a space.
        if (n > 0)
            out += lines[n].start - lines[n - 1].end >= 1.5 ? "\r\n\r\n" : " ";
        out += one_line(lines[n].text);
    }
    if (!out.empty())
        out += "\r\n";
    return out;
}

// If the second write fails, the new .srt stays in place, so an error doesn't mean that nothing
// changed.
Result<void> write_transcript(const fs::path& recording, std::span<const Line> lines) {
    // Transcripts sit beside the recordings, the user's own files.
    VEXLO_TRY(write_file_atomic(srt_path(recording), srt_text(lines), FileAccess::Shared));
    return write_file_atomic(txt_path(recording), transcript_text(lines), FileAccess::Shared);
}

std::optional<double> parse_srt_time(std::string_view text) {
    text = trim(text);
    const auto mark = text.find_first_of(",.");
    if (mark == std::string_view::npos)
        return std::nullopt;
    auto clock = split(text.substr(0, mark), ":");
    if (clock.size() < 3)
        return std::nullopt;
    // The digits after the mark are a count, not a fraction: "00:01:02,5" is 62.005 s. A field may
    // have a minus sign, so "-1:00:00,000" gives -3600, which parse_srt_cue raises to 0.
    auto hours = parse_number(clock[0]), minutes = parse_number(clock[1]), seconds = parse_number(clock[2]),
         millis = parse_number(text.substr(mark + 1));
    if (!hours || !minutes || !seconds || !millis)
        return std::nullopt;
    // Finite fields can still add up past what a double holds; such a time is no time.
    const double total = *hours * 3600 + *minutes * 60 + *seconds + *millis / 1000;
    if (!std::isfinite(total))
        return std::nullopt;
    return total;
}

std::optional<Line> parse_srt_cue(std::string_view block) {
    auto lines = split(block, "\n");
    for (auto& line : lines) {
        // parse_srt has already turned "\r\n" into "\n", but a block passed straight in may still
        // have it.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    std::size_t timing = 0;
    // Lines before the timing line are skipped unread, so a cue with a missing or wrong number
    // still parses. A later "-->" is ordinary text.
    while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos)
        ++timing;
    if (timing == lines.size())
        return std::nullopt;
    const auto arrow = lines[timing].find("-->");
    auto start = parse_srt_time(lines[timing].substr(0, arrow));
    auto end = parse_srt_time(lines[timing].substr(arrow + 3));
    if (!start || !end)
        return std::nullopt;
    // Written by hand or by another program, a file may hold any times; the page and the
    // caption burn only ever see a line that starts at 0 or later and doesn't end before it starts.
    const double from = std::max(*start, 0.0);
    // Compared with the raised start, not the one in the file: -5 to -2 becomes 0 to 0.
    const double to = std::max(*end, from);
    std::string text;
    for (std::size_t i = timing + 1; i < lines.size(); ++i) {
        auto words = trim(lines[i]);
        // A line of only spaces doesn't split blocks in parse_srt, so it can turn up here. A cue
        // with no words at all is still kept, with empty text.
        if (words.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += words;
    }
    return Line{from, to, std::move(text)};
}

std::vector<Line> parse_srt(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // trim doesn't count the mark as white space, so in front of a first cue without a number it
    // would make the hours unreadable.
    while (text.starts_with(kBom))
        text.remove_prefix(kBom.size());
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Blocks are split at "\n\n", which "\r\n\r\n" doesn't contain. A lone '\r' is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        plain += text[i];
    }
    std::vector<Line> lines;
    for (auto block : split(plain, "\n\n")) {
        if (auto line = parse_srt_cue(block))
            lines.push_back(std::move(*line));
    }
    return lines;
}

bool has_transcript_file(const fs::path& recording) {
    struct stat info {};
    // lstat looks at the name itself; stat would follow a link and report its target as a regular
    // file.
    return ::lstat(srt_path(recording).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<std::optional<std::vector<Line>>> read_transcript(const fs::path& recording) {
    using Lines = std::optional<std::vector<Line>>;
    auto text = read_regular_file(srt_path(recording), max_transcript_bytes, Links::Refuse);
    if (!text) {
        // Only a file past the size limit is worth a sentence; any other failure is no transcript.
        std::error_code ec;
        // With `ec` a missing file sets an error here instead of throwing, and so ends as no
        // transcript.
        const auto size = fs::file_size(srt_path(recording), ec);
        if (!ec && size > max_transcript_bytes)
            return fail(fmt::format("This transcript is too large to open: it is over {} MB.",
                                    max_transcript_bytes >> 20));
        return Lines();
    }
    if (!*text || !is_utf8(**text))
        return Lines();
    auto lines = parse_srt(**text);
    // Counted after parsing, so dropped cues don't count towards the limit. The message pads the
    // remainder to three digits: 20'000 prints as "20,000".
    if (lines.size() > max_transcript_lines)
        return fail(fmt::format("This transcript is too long to open: it has over {},{:03} lines.",
                                max_transcript_lines / 1000, max_transcript_lines % 1000));
    // The text is UTF-8 by now: every byte but a continuation byte starts a character.
    auto characters = [](const Line& l) {
        return std::count_if(l.text.begin(), l.text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    if (std::any_of(lines.begin(), lines.end(),
                    [&](const Line& l) { return static_cast<std::size_t>(characters(l)) > max_line_chars; }))
        return fail(fmt::format("This transcript can't be opened: one of its lines is over {} characters.",
                                max_line_chars));
    // A file that was read but has no usable cue answers an empty list, which is not the same as
    // none.
    return Lines(std::move(lines));
}

std::optional<std::vector<Line>> load_transcript(const fs::path& recording) {
    auto lines = read_transcript(recording);
    return lines ? std::move(*lines) : std::nullopt;
}

std::vector<Line> cut_lines(std::span<const Line> lines, double start, double end) {
    std::vector<Line> kept;
    for (const Line& line : lines) {
        // fmax and fmin pass over a time that is not a number, so the range bound wins.
        const double clipped_start = std::fmax(line.start, start);
        const double clipped_end = std::fmin(line.end, end);
        const double overlap = clipped_end - clipped_start;
        // For the range 10 to 20, a line from 8.0 to 10.6 stays (0.6 s inside), and so does 9.8 to
        // 10.3 (0.3 of 0.5 s). One from 9.0 to 10.4 goes: 0.4 s is neither over 0.5 nor over half
        // of 1.4.
        if (!(overlap > 0.5 || overlap > (line.end - line.start) / 2))
            continue;
        // Times are moved back by `start` and held at 0 or later: 8.0 to 10.6 becomes 0 to 0.6.
        kept.push_back({std::fmax(line.start - start, 0), std::fmax(clipped_end - start, 0), line.text});
    }
    return kept;
}

void cut_transcript(const fs::path& source, const fs::path& copy, double start, double end) {
    // A transcript with no line in the range is still written for the copy, with empty text.
    auto lines = load_transcript(source);
    if (!lines)
        return;
    (void)write_transcript(copy, cut_lines(*lines, start, end));
}

} // namespace vexlo::review
