#include "review/trim.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/files.hpp"
#include "platform/media/av_handles.hpp"
#include "review/media_file.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"

namespace vexlo::review {

namespace fs = std::filesystem;
using namespace platform::media;

namespace {

constexpr AVRational kUnits{1, 10'000'000}; // 100-ns units, in which every decision is made

// Seconds to 100-ns units: the fraction cut off, saturated, not-a-number as 0.
std::int64_t to_units(double seconds) {
    if (std::isnan(seconds))
        return 0;
    const double units = seconds * 1e7;
    if (units >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (units <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(units);
}

std::string trim_error(int rc) {
    return fmt::format("Couldn't trim it: {}", av_error_text(rc));
}

struct Track {
    int in = 0;  // the reader's stream index
    int out = 0; // the writer's stream index
    bool video = false;
    bool ended = false;
};

struct Held {
    const Track* track;
    PacketPtr packet;
};

class Copy {
public:
    Copy(AVFormatContext* input, AVFormatContext* output) : m_input(input), m_output(output) {}

    // Writes `packet` with its times moved back by `base` (100-ns units).
    [[nodiscard]] int write(const Track& track, AVPacket* packet, std::int64_t base) {
        const AVRational in_tb = m_input->streams[track.in]->time_base;
        const std::int64_t shift = av_rescale_q(base, kUnits, in_tb);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift;
        packet->stream_index = track.out;
        packet->pos = -1;
        av_packet_rescale_ts(packet, in_tb, m_output->streams[track.out]->time_base);
        return av_interleaved_write_frame(m_output, packet);
    }

private:
    AVFormatContext* m_input;
    AVFormatContext* m_output;
};

// The copy itself, into `part`. Answers the copy's start in 100-ns units.
Result<std::int64_t> copy_range(const TrimJob& job, const fs::path& part) {
    const std::int64_t start = to_units(job.start), end = to_units(job.end);
    auto opened = open_media(job.source);
    if (!opened)
        return fail(fmt::format("Couldn't trim it: {}", opened.error()));
    AVFormatContext* input = opened->get();

    AVFormatContext* raw_output = nullptr;
    if (int rc = avformat_alloc_output_context2(&raw_output, nullptr, "mp4", part.c_str()); rc < 0)
        return fail(trim_error(rc));
    OutputContextPtr output(raw_output);

    // The first video stream and the first sound stream, copied as they are.
    std::vector<Track> tracks;
    int video_in = -1;
    bool have_audio = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* in = input->streams[i];
        const auto type = in->codecpar->codec_type;
        const bool take = (type == AVMEDIA_TYPE_VIDEO && video_in < 0) || (type == AVMEDIA_TYPE_AUDIO && !have_audio);
        if (!take) {
            in->discard = AVDISCARD_ALL;
            continue;
        }
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out)
            return fail(trim_error(AVERROR(ENOMEM)));
        if (int rc = avcodec_parameters_copy(out->codecpar, in->codecpar); rc < 0)
            return fail(trim_error(rc));
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        tracks.push_back({static_cast<int>(i), out->index, type == AVMEDIA_TYPE_VIDEO, false});
        if (type == AVMEDIA_TYPE_VIDEO)
            video_in = static_cast<int>(i);
        else
            have_audio = true;
    }
    if (video_in < 0)
        return fail(std::string(kNoVideoThere));

    if (int rc = avio_open(&output->pb, part.c_str(), AVIO_FLAG_WRITE); rc < 0)
        return fail(trim_error(rc));
    if (int rc = avformat_write_header(output.get(), nullptr); rc < 0)
        return fail(trim_error(rc));

    Copy copy(input, output.get());
    std::vector<Held> held;
    std::optional<std::int64_t> key;  // time of the last key frame before the copy begins
    std::optional<std::int64_t> base; // set when the copy has begun
    std::size_t open_tracks = tracks.size();
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return fail(trim_error(AVERROR(ENOMEM)));

    // Read from the start of the file in stored order; what lies before the last key frame is
    // released as the key frames go by.
    while (open_tracks > 0) {
        if (int rc = av_read_frame(input, packet.get()); rc < 0) {
            if (rc != AVERROR_EOF)
                return fail(trim_error(rc));
            break;
        }
        auto track = std::find_if(tracks.begin(), tracks.end(),
                                  [&](const Track& t) { return t.in == packet->stream_index; });
        const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (track == tracks.end() || track->ended || stamp == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        const std::int64_t time = av_rescale_q(stamp, input->streams[track->in]->time_base, kUnits);
        if (time >= end) {
            track->ended = true;
            input->streams[track->in]->discard = AVDISCARD_ALL;
            --open_tracks;
            av_packet_unref(packet.get());
            continue;
        }
        if (base) {
            int rc = time >= *base ? copy.write(*track, packet.get(), *base) : 0;
            av_packet_unref(packet.get());
            if (rc < 0)
                return fail(trim_error(rc));
            continue;
        }
        // Before the copy begins: samples from the last key frame on are held.
        const bool is_key = packet->flags & AV_PKT_FLAG_KEY;
        if (track->video && is_key) {
            held.clear();
            key = time;
        }
        if (!key || time < *key) {
            av_packet_unref(packet.get());
            continue;
        }
        held.push_back({&*track, PacketPtr(av_packet_clone(packet.get()))});
        av_packet_unref(packet.get());
        if (!held.back().packet)
            return fail(trim_error(AVERROR(ENOMEM)));
        // Only a video sample at or after the start begins the copy.
        if (track->video && time >= start) {
            for (auto& h : held) {
                if (int rc = copy.write(*h.track, h.packet.get(), *key); rc < 0)
                    return fail(trim_error(rc));
            }
            held.clear();
            base = key;
        }
    }
    if (!base)
        return fail(std::string(kNoVideoThere));
    if (int rc = av_write_trailer(output.get()); rc < 0)
        return fail(trim_error(rc));
    if (int rc = avio_closep(&output->pb); rc < 0)
        return fail(trim_error(rc));
    return *base;
}

} // namespace

Result<double> trim_recording(const TrimJob& job) {
    const fs::path part = part_path(job.target);
    auto begun = copy_range(job, part);
    if (begun && ::rename(part.c_str(), job.target.c_str()) != 0)
        begun = fail(fmt::format("Couldn't trim it: {}", std::generic_category().message(errno)));
    if (!begun) {
        ::unlink(part.c_str());
        return fail(begun.error());
    }
    return static_cast<double>(*begun) / 1e7;
}

Result<fs::path> save_trimmed_copy(const fs::path& source, double start, double end) {
    if (!(start >= 0 && end - start >= 0.5))
        return fail(std::string(kKeepHalfSecond));
    auto target = derived_copy_path(source, "trimmed");
    if (!target)
        return fail(fmt::format("Couldn't trim it: {}", target.error().message()));

    Result<double> begun = fail("Couldn't trim it.");
    {
        std::jthread worker([&] {
            ::pthread_setname_np(::pthread_self(), "trim");
            try {
                begun = trim_recording({source, *target, start, end});
            } catch (...) {
                begun = fail("Couldn't trim it.");
            }
        });
    }
    if (!begun) {
        ::unlink(target->c_str());
        return fail(begun.error());
    }
    cut_transcript(source, *target, *begun, end);
    return *target;
}

} // namespace vexlo::review
