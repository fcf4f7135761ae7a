#pragma once
// Caption burn-in: a copy of a part of a recording with its transcript drawn into the picture.
// The recording is decoded, each picture gets the transcript line of its moment, and the
// pictures are encoded again as recordings are; the sound (48 kHz stereo) is carried over for
// the kept part. The copy is written as its ".part" file and renamed into place, so a half-made
// copy is never seen, and a failed or cancelled burn leaves no file.
//
//     auto token = std::make_shared<std::atomic<bool>>(false);   // set it to cancel
//     auto copy = save_captioned_copy({.source = path, .start = 2, .end = 9, .style = style,
//                                      .encoder = choose, .progress = tell, .cancel = token});
//
// Blocks until the copy is done; any thread. The progress callback runs on the burn's thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "platform/media/mp4_writer.hpp"
#include "platform/paint/captions.hpp"
#include "review/line.hpp"

namespace vexlo::review {

inline constexpr std::string_view kNoTranscriptToBurn = "There's no transcript to turn into captions.";
inline constexpr std::string_view kNoVideo = "This recording has no video.";
inline constexpr std::string_view kUnreadablePicture = "Couldn't read this recording's picture.";
inline constexpr std::string_view kNotOurSound =
    "Captions can only be added to Vexlo recordings (48 kHz stereo sound).";
inline constexpr std::string_view kCaptionsFailed = "Couldn't add the captions.";
// The page shows nothing for a burn the user cancelled.
inline constexpr std::string_view kBurnCancelled = "cancelled";

// The caption size setting as a fraction of the picture height: "S" 0.035, "L" 0.06, else 0.045.
float caption_scale(std::string_view caption_size);

// The encoder settings for a copy of `picture` size at `fps`: the program's bitrate model,
// size rule and encoder choice, as for recordings.
using EncoderChoice = std::function<platform::media::Mp4Settings(Size picture, std::uint32_t fps)>;

// Set to true to stop a burn. Made before the burn starts, so a cancel that comes before the
// burn's thread runs still counts.
using BurnCancel = std::shared_ptr<std::atomic<bool>>;

struct BurnJob {
    std::filesystem::path source;
    std::filesystem::path target; // written as its ".part" file, renamed at the end
    std::vector<Line> lines;      // the whole transcript, in the recording's seconds
    double start = 0;             // the kept range, in the recording's seconds
    double end = 0;
    platform::paint::CaptionStyle style;
    EncoderChoice encoder;
    std::function<void(double fraction)> progress; // 0 to 1, ends with 1; may be empty
    BurnCancel cancel;                             // may be empty
};

// The index of the line shown at `seconds` of the recording: the last line starting at or
// before it, while it is within 0.25 s after that line's end; none otherwise.
std::optional<std::size_t> caption_at(std::span<const Line> lines, double seconds);

// Writes the captioned copy of the job's range into `target`. On any failure or a cancel
// (kBurnCancelled) nothing is left at `target` or its ".part" file.
[[nodiscard]] Result<void> burn_captions(const BurnJob& job);

struct CaptionRequest {
    std::filesystem::path source; // a checked recording
    double start = 0;
    double end = 0;
    platform::paint::CaptionStyle style;
    EncoderChoice encoder;
    std::function<void(double fraction)> progress;
    BurnCancel cancel;
};

// The whole save: the transcript read and the range checked, a free "(captioned)" name
// reserved, the burn run on a thread of its own, and the transcript cut to the copy. Answers
// the copy's path; a failure leaves no copy and no transcript for it.
[[nodiscard]] Result<std::filesystem::path> save_captioned_copy(const CaptionRequest& request);

} // namespace vexlo::review
