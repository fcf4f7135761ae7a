#pragma once
// Transcripts beside a recording: "<name>.srt" (SubRip, the master copy and the only one read
// back) and "<name>.txt" (plain text for people, only ever written). Both UTF-8 without a
// byte-order mark, with "\r\n" line ends. Nothing here keeps state; any thread.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "review/line.hpp"

namespace vexlo::review {

// The recording's path with the extension replaced by "srt" or "txt".
std::filesystem::path srt_path(const std::filesystem::path& recording);
std::filesystem::path txt_path(const std::filesystem::path& recording);

// Whether the recording has a transcript that read_transcript opens: its .srt is a file of its
// own (not a link, a pipe or a folder). Lists show it the same way the review window opens it.
bool has_transcript_file(const std::filesystem::path& recording);

// "hh:mm:ss,mmm" for a time in seconds: negative and not-a-number are 0, hours may pass 99.
std::string srt_time(double seconds);

// The .srt file's text: cues numbered from 1, each ended by a blank line.
std::string srt_text(std::span<const Line> lines);

// The .txt file's text: the lines joined by a space, or by a paragraph break where 1.5 s or
// more of silence lies between them, ended by "\r\n" when not empty.
std::string transcript_text(std::span<const Line> lines);

// Writes the .srt file, then (only when that worked) the .txt file, each through a ".part"
// file renamed into place. The error is the first write's sentence.
[[nodiscard]] Result<void> write_transcript(const std::filesystem::path& recording,
                                            std::span<const Line> lines);

// The most a transcript may hold to be opened. The review page shows every line and sends the
// whole list back with each fix, so these keep one file from stalling the pages (which share
// one web process): about 16 hours of speech, and a caption line far past any spoken one.
inline constexpr std::size_t max_transcript_bytes = 4u << 20;
inline constexpr std::size_t max_transcript_lines = 20'000;
inline constexpr std::size_t max_line_chars = 4096;

// Reads the .srt file: none when it can't be read or isn't UTF-8; malformed cues are dropped.
// A file past the limits above is refused whole (nothing is cut away, so nothing is lost when
// the page writes the list back), with one sentence that says so.
[[nodiscard]] Result<std::optional<std::vector<Line>>>
read_transcript(const std::filesystem::path& recording);

// read_transcript for callers that only need the lines: a refused file counts as none.
std::optional<std::vector<Line>> load_transcript(const std::filesystem::path& recording);

// The reader's steps, for a file's text, one block between blank lines, and one time stamp
// ("hh:mm:ss,mmm"; a dot works too and the milliseconds count as milliseconds whatever their digits).
// A cue's times are made usable: a negative start reads as 0 and an end before its start as
// the start, so no line runs backwards or before the recording.
std::vector<Line> parse_srt(std::string_view text);
std::optional<Line> parse_srt_cue(std::string_view block);
std::optional<double> parse_srt_time(std::string_view text);

// Gives the copy `copy` (which keeps the source's range start..end, in seconds) the part of the
// source's transcript that falls in that range, re-timed to the copy. Nothing happens when the
// source has no transcript; failures are ignored (a copy without a transcript is normal).
void cut_transcript(const std::filesystem::path& source, const std::filesystem::path& copy, double start,
                    double end);

// The lines kept by cut_transcript, on the copy's time line.
std::vector<Line> cut_lines(std::span<const Line> lines, double start, double end);

} // namespace vexlo::review
