#include "review/burn.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

#include "base/files.hpp"
#include "base/thread.hpp"
#include "platform/media/media_reader.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"
#include "review/trim.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;
using platform::media::MediaReader;

namespace {

constexpr std::int64_t kUnitsPerSecond = 10'000'000; // 100-ns units
constexpr std::uint32_t kSoundRate = 48'000;
constexpr double kCaptionLinger = 0.25; // seconds a line stays after its end

// Stereo frames at 48 kHz in a span of 100-ns units (none for a negative span), exactly:
// 48,000 / 10,000,000 is 3 / 625, split so the product can't overflow.
std::uint64_t sound_frames(std::int64_t units) {
    if (units <= 0)
        return 0;
    const auto u = static_cast<std::uint64_t>(units);
    return u / 625 * 3 + u % 625 * 3 / 625;
}

std::uint32_t frames_per_second(const platform::media::MediaInfo& info) {
    const double den = info.fps_den == 0 ? 1.0 : info.fps_den;
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(info.fps_num / den)), 1, 240);
}

// Sends a fraction when its whole percent differs from the last one sent.
class Progress {
  public:
    explicit Progress(const std::function<void(double)>& tell) : m_tell(tell) {}
    void operator()(double fraction) {
        fraction = std::clamp(fraction, 0.0, 1.0);
        const int percent = static_cast<int>(fraction * 100);
        if (percent == m_percent || !m_tell)
            return;
        m_percent = percent;
        m_tell(fraction);
    }

  private:
    const std::function<void(double)>& m_tell;
    int m_percent = -1;
};

// One burn's work over an open reader and writer.
class Burn {
  public:
    Burn(const BurnJob& job, MediaReader& reader, platform::media::Mp4Writer& writer,
         platform::paint::CaptionPainter& painter, Size picture, std::uint32_t fps)
        : m_job(job), m_reader(reader), m_writer(writer), m_painter(painter), m_picture(picture),
          m_frame_100ns(kUnitsPerSecond / fps), m_start(to_units(job.start)), m_end(to_units(job.end)),
          m_progress(job.progress) {
        // Progress follows what the file really holds: a requested end past it (or a huge one)
        // would otherwise keep the bar near the start until the burn suddenly ends.
        std::int64_t last = m_end;
        if (auto length = reader.info().duration_100ns)
            last = std::min(last, *length);
        m_span = std::max<std::int64_t>(last - m_start, 1);
    }

    Result<void> run() {
        bool video_open = true, audio_open = m_reader.info().audio;
        while (video_open || audio_open) {
            if (m_job.cancel && m_job.cancel->load())
                return fail(std::string(kBurnCancelled));
            auto piece = m_reader.next();
            if (!piece)
                return fail(fmt::format("Couldn't add the captions: {}", piece.error()));
            if (piece->kind == MediaReader::Kind::End)
                break;
            const bool video = piece->kind == MediaReader::Kind::Video;
            if (piece->time_100ns >= m_end) {
                m_reader.close(piece->kind);
                (video ? video_open : audio_open) = false;
                continue;
            }
            auto done = video ? picture(*piece) : sound(*piece);
            if (!done)
                return done;
        }
        if (!m_held)
            return fail(std::string(kNoVideoThere));
        // The last picture lasts to the end of the kept part, or of the recording's own video
        // when the requested end lies past it, so the copy is exactly as long as what it keeps.
        std::int64_t until = m_held_at + m_frame_100ns;
        if (auto length = m_reader.info().duration_100ns)
            until = std::max(std::min(m_end, *length) - m_start, m_held_at + 1);
        VEXLO_TRY(write_held(until));
        // A recording without sound gets silence as long as the copy's own video, however far
        // past the recording the requested end lies.
        if (!m_reader.info().audio) {
            VEXLO_TRY(silence(sound_frames(m_video_end)));
        }
        m_progress(1);
        return {};
    }

  private:
    Result<void> picture(const MediaReader::Piece& piece) {
        const std::int64_t t = piece.time_100ns;
        if (t + m_frame_100ns / 2 < m_start)
            return {};
        const std::int64_t at = std::max<std::int64_t>(t - m_start, 0);
        // Frames of a variable-rate file can meet at one time in the copy (several within half a
        // frame before the start all go to 0): only the first is kept, as times must rise.
        if (m_held && at <= m_held_at)
            return {};
        // A picture is written once the next one comes, so it lasts until that one: a still
        // screen records few pictures, and a fixed length for each would stretch the copy.
        if (m_held) {
            VEXLO_TRY(write_held(at));
        }
        Yuv420View view = piece.picture;
        view.width = m_picture.width;
        view.height = m_picture.height;
        if (auto line = caption_at(m_job.lines, static_cast<double>(t) / kUnitsPerSecond))
            m_painter.draw(view, *line, m_job.lines[*line].text);
        hold(view, at);
        m_progress(static_cast<double>(at) / static_cast<double>(m_span));
        return {};
    }

    // Copies the painted picture, as the reader reuses its own for the next one.
    void hold(const Yuv420View& view, std::int64_t at) {
        const std::uint32_t chroma_w = (view.width + 1) / 2, chroma_h = (view.height + 1) / 2;
        const std::uint32_t widths[3] = {view.width, chroma_w, chroma_w};
        const std::uint32_t heights[3] = {view.height, chroma_h, chroma_h};
        for (int p = 0; p < 3; ++p) {
            m_held_planes[p].resize(std::size_t{widths[p]} * heights[p]);
            for (std::uint32_t y = 0; y < heights[p]; ++y)
                std::copy_n(view.planes[p] + std::size_t{y} * view.strides[p], widths[p],
                            m_held_planes[p].data() + std::size_t{y} * widths[p]);
            m_held_view.planes[p] = m_held_planes[p].data();
            m_held_view.strides[p] = widths[p];
        }
        m_held_view.width = view.width;
        m_held_view.height = view.height;
        m_held = true;
        m_held_at = at;
    }

    // Writes the held picture to last until `until` in the copy.
    Result<void> write_held(std::int64_t until) {
        if (auto ok = m_writer.write_video(m_held_view, m_held_at, until - m_held_at); !ok)
            return fail(fmt::format("Couldn't add the captions: {}", ok.error()));
        m_video_end = until;
        return {};
    }

    Result<void> sound(const MediaReader::Piece& piece) {
        const std::int64_t t = piece.time_100ns;
        const std::uint64_t n = piece.pcm.size() / 4;
        const std::uint64_t skip = std::min(n, sound_frames(m_start - t));
        const std::uint64_t stop = std::min(n, sound_frames(m_end - t));
        if (stop <= skip)
            return {};
        // Sound that starts after the kept range does is put in place with silence first.
        if (!m_wrote_sound) {
            VEXLO_TRY(silence(sound_frames(t - m_start)));
        }
        m_wrote_sound = true;
        return write_sound(piece.pcm.subspan(skip * 4, (stop - skip) * 4));
    }

    // Writes `frames` of silence in pieces of a second, so a long stretch needs no large buffer.
    Result<void> silence(std::uint64_t frames) {
        const std::vector<std::uint8_t> second(std::size_t{kSoundRate} * 4, 0);
        for (; frames > 0;) {
            if (m_job.cancel && m_job.cancel->load())
                return fail(std::string(kBurnCancelled));
            const std::uint64_t now = std::min<std::uint64_t>(frames, kSoundRate);
            VEXLO_TRY(write_sound(std::span(second).first(now * 4)));
            frames -= now;
        }
        return {};
    }

    Result<void> write_sound(std::span<const std::uint8_t> pcm) {
        if (auto ok = m_writer.write_audio(pcm); !ok)
            return fail(fmt::format("Couldn't add the captions: {}", ok.error()));
        return {};
    }

    const BurnJob& m_job;
    MediaReader& m_reader;
    platform::media::Mp4Writer& m_writer;
    platform::paint::CaptionPainter& m_painter;
    Size m_picture;
    std::int64_t m_frame_100ns;
    std::int64_t m_start, m_end, m_span = 1;
    Progress m_progress;
    bool m_wrote_sound = false;
    // The last picture read, painted, waiting for its length; m_held_at is its time in the copy.
    std::vector<std::uint8_t> m_held_planes[3];
    Yuv420View m_held_view;
    bool m_held = false;
    std::int64_t m_held_at = 0;
    std::int64_t m_video_end = 0; // where the copy's video ends
};

// The burn into `part`.
Result<void> burn_into(const fs::path& part, const BurnJob& job) {
    auto reader = MediaReader::open(job.source);
    if (!reader)
        return fail(fmt::format("Couldn't add the captions: {}", reader.error()));
    const auto& info = reader->info();
    if (!info.video)
        return fail(std::string(kNoVideo));
    const Size picture{info.width & ~1u, info.height & ~1u};
    if (picture.width < 2 || picture.height < 2)
        return fail(std::string(kUnreadablePicture));
    if (info.audio && (info.audio_rate_hz != kSoundRate || info.audio_channels != 2))
        return fail(std::string(kNotOurSound));

    const std::uint32_t fps = frames_per_second(info);
    platform::media::Mp4Settings settings =
        job.encoder ? job.encoder(picture, fps) : platform::media::Mp4Settings{};
    settings.input_width = settings.output_width = picture.width;
    settings.input_height = settings.output_height = picture.height;
    settings.fps = fps;
    settings.audio = true;
    // The pictures go through as they were decoded, so they keep the recording's colour tags.
    settings.colours = info.colours;
    auto writer = platform::media::Mp4Writer::open(part, settings);
    if (!writer)
        return fail(fmt::format("Couldn't add the captions: {}", writer.error()));
    auto painter = platform::paint::CaptionPainter::create(picture.width, picture.height, job.style);
    if (!painter)
        return fail(fmt::format("Couldn't add the captions: {}", painter.error()));

    Burn burn(job, *reader, *writer, *painter, picture, fps);
    VEXLO_TRY(burn.run());
    if (auto ok = writer->finish(); !ok)
        return fail(fmt::format("Couldn't add the captions: {}", ok.error()));
    return {};
}

} // namespace

float caption_scale(std::string_view caption_size) {
    if (caption_size == "S")
        return 0.035f;
    if (caption_size == "L")
        return 0.06f;
    return 0.045f;
}

std::optional<std::size_t> caption_at(std::span<const Line> lines, double seconds) {
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i].start <= seconds) {
            if (seconds < lines[i].end + kCaptionLinger)
                return i;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Result<void> burn_captions(const BurnJob& job) {
    const fs::path part = part_path(job.target);
    auto done = burn_into(part, job);
    if (done && ::rename(part.c_str(), job.target.c_str()) != 0)
        done = fail(fmt::format("Couldn't add the captions: {}", std::generic_category().message(errno)));
    if (!done) {
        ::unlink(part.c_str());
        ::unlink(job.target.c_str());
    }
    return done;
}

Result<fs::path> save_captioned_copy(const CaptionRequest& request) {
    auto lines = VEXLO_TRY(read_transcript(request.source));
    if (!lines || lines->empty())
        return fail(std::string(kNoTranscriptToBurn));
    if (!(request.start >= 0 && request.end - request.start >= 0.5))
        return fail(std::string(kKeepHalfSecond));
    auto target = derived_copy_path(request.source, "captioned");
    if (!target)
        return fail(fmt::format("Couldn't add the captions: {}", target.error().message()));

    BurnJob job{.source = request.source,
                .target = *target,
                .lines = std::move(*lines),
                .start = request.start,
                .end = request.end,
                .style = request.style,
                .encoder = request.encoder,
                .progress = request.progress,
                .cancel = request.cancel};
    Result<void> done = fail(std::string(kCaptionsFailed));
    // The burn runs on a thread of its own, joined before the answer is read.
    {
        std::jthread worker = start_thread("burn", [&] {
            try {
                done = burn_captions(job);
            } catch (...) {
                done = fail(std::string(kCaptionsFailed));
            }
        });
    }
    if (!done) {
        ::unlink(target->c_str());
        return fail(done.error());
    }
    cut_transcript(request.source, *target, request.start, request.end);
    return *target;
}

} // namespace vexlo::review
