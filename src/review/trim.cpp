/*
 * Saves a stretch of an MP4 recording as a new file. save_trimmed_copy checks the range, gets a
 * target name, runs trim_recording on a worker thread and then cuts the transcript to match.
 * trim_recording copies into a part file and renames it, so a half-made copy isn't seen under the
 * target name. Callers speak in seconds and the media functions in 100-ns units.
 */
#include "review/trim.hpp"

#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <unistd.h>

#include "base/files.hpp"
#include "base/thread.hpp"
#include "platform/media/stream_copy.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;

namespace {

// The job's copy, made into `part`. Answers where it begins in the source, in 100-ns units.
Result<std::int64_t> copy_into(const fs::path& part, const TrimJob& job) {
    if (!platform::media::is_mp4_file(job.source))
        return fail(std::string(kNotARecording));
    auto begun = platform::media::copy_range(job.source, part, to_units(job.start), to_units(job.end));
    if (!begun)
        return fail(fmt::format("Couldn't trim it: {}", begun.error()));
    // An error means the copying failed; an empty answer means the range held no video, which gets
    // its own sentence.
    if (!*begun)
        return fail(std::string(kNoVideoThere));
    return **begun;
}

} // namespace

std::optional<std::string> recording_problem(const fs::path& file) {
    using platform::media::FileKind;
    // Each case that breaks must set this, and a new kind needs its own case, or a null pointer
    // reaches format.
    const char* why = nullptr;
    switch (platform::media::file_kind(file)) {
    case FileKind::Mp4:
        return std::nullopt;
    case FileKind::Missing:
        why = "it isn't there any more";
        break;
    case FileKind::Empty:
        why = "it's empty";
        break;
    case FileKind::Picture:
        why = "it holds a picture, not a video";
        break;
    case FileKind::OtherMedia:
        why = "it isn't an MP4 video";
        break;
    case FileKind::Unknown:
        why = "its contents aren't a video";
        break;
    case FileKind::Unreadable:
        why = "it can't be opened";
        break;
    }
    return fmt::format("This file can't be read as a recording: {}.", why);
}

std::int64_t to_units(double seconds) {
    if (std::isnan(seconds))
        return 0;
    const double units = seconds * 1e7;
    // The bound is 2^63 as a double; llround has no defined result from there on. Infinity ends
    // here too.
    if (units >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (units <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    // Truncating would turn a product a hair under 333,667 into 333,666, just before the key
    // frame, and the copy could begin at an earlier one.
    return std::llround(units);
}

std::vector<double> trim_starts(const fs::path& source) {
    std::vector<double> seconds;
    for (std::int64_t units : platform::media::copy_starts(source))
        seconds.push_back(static_cast<double>(units) / 1e7);
    return seconds;
}

Result<double> trim_recording(const TrimJob& job) {
    const fs::path part = part_path(job.target);
    auto begun = copy_into(part, job);
    // Runs only after a good copy, and replaces in one step a file already at the target.
    if (begun && ::rename(part.c_str(), job.target.c_str()) != 0)
        begun = fail(fmt::format("Couldn't trim it: {}", std::generic_category().message(errno)));
    if (!begun) {
        ::unlink(part.c_str());
        return fail(begun.error());
    }
    return static_cast<double>(*begun) / 1e7;
}

Result<fs::path> save_trimmed_copy(const fs::path& source, double start, double end) {
    // Written as a negation so that a time that is not a number fails as well. From 2.0 to 2.5 is
    // just long enough.
    if (!(start >= 0 && end - start >= 0.5))
        return fail(std::string(kKeepHalfSecond));
    auto target = derived_copy_path(source, "trimmed");
    if (!target)
        return fail(fmt::format("Couldn't trim it: {}", target.error().message()));

    Result<double> begun = fail("Couldn't trim it.");
    // The copy runs on a thread of its own, joined before the answer is read.
    {
        std::jthread worker = start_thread("trim", [&] {
            // An exception must not leave a thread's function, where the language answers with
            // std::terminate.
            try {
                begun = trim_recording({source, *target, start, end});
            } catch (...) {
                begun = fail("Couldn't trim it.");
            }
        });
    }
    // trim_recording removes only its part file, so the reserved target name is given back here.
    if (!begun) {
        ::unlink(target->c_str());
        return fail(begun.error());
    }
    // The copy's real start counts, not the requested one: asked for 10 but begun at 8.4, a line
    // at 10 belongs at 1.6.
    cut_transcript(source, *target, *begun, end);
    return *target;
}

} // namespace vexlo::review
