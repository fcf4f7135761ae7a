#include "platform/media/stream_copy.hpp"

#include <algorithm>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/media/ffmpeg.hpp"
#include "platform/media/mp4_output.hpp"

namespace vexlo::platform::media {

namespace {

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
        const std::int64_t shift = av_rescale_q(base, media_time_base, in_tb);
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

// The packet's time in 100-ns units; none when it carries no time.
std::optional<std::int64_t> media_time(const AVFormatContext* input, const AVPacket& packet) {
    const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (stamp == AV_NOPTS_VALUE)
        return std::nullopt;
    return av_rescale_q(stamp, input->streams[packet.stream_index]->time_base, media_time_base);
}

// The packet's decode time in 100-ns units; none when it carries none.
std::optional<std::int64_t> decode_time(const AVFormatContext* input, const AVPacket& packet) {
    if (packet.dts == AV_NOPTS_VALUE)
        return std::nullopt;
    return av_rescale_q(packet.dts, input->streams[packet.stream_index]->time_base, media_time_base);
}

// Where a copy can begin, from the key frames' times (ascending) and the first picture the
// source shows: a file cut elsewhere without re-encoding keeps pictures from the key frame
// before its cut and hides them with an edit list. A copy never shows what the source hides,
// so the key frames before the first shown picture give way to that picture itself, where a
// copy begins with the same edit list.
std::vector<std::int64_t> shown_starts(const std::vector<std::int64_t>& keys,
                                       std::optional<std::int64_t> shown) {
    std::vector<std::int64_t> starts;
    if (!shown)
        return starts;
    if (!keys.empty() && keys.front() < *shown)
        starts.push_back(*shown);
    for (std::int64_t key : keys) {
        if (key >= *shown && (starts.empty() || key > starts.back()))
            starts.push_back(key);
    }
    return starts;
}

// The first video stream, the one copy_range takes; -1 for none. The others are left unread.
int take_video(AVFormatContext* input, AVDiscard video_discard) {
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const bool take = video < 0 && input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (take)
            video = static_cast<int>(i);
        input->streams[i]->discard = take ? video_discard : AVDISCARD_ALL;
    }
    return video;
}

// The key frames' times from the reader's index, which an MP4 file's headers fill on opening:
// no picture is read, which for an hour's recording saves reading the whole file. Taken only
// where the index's times are the pictures' own: no reordered pictures, and the first picture
// read at the index's first time. None otherwise.
std::optional<std::vector<std::int64_t>> indexed_starts(const std::filesystem::path& source) {
    auto opened = open_input(source);
    PacketPtr packet(av_packet_alloc());
    if (!opened || !packet)
        return std::nullopt;
    AVFormatContext* input = opened->get();
    const int video = take_video(input, AVDISCARD_DEFAULT);
    if (video < 0)
        return std::nullopt;
    AVStream* stream = input->streams[video];
    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0 || stream->codecpar->video_delay > 0)
        return std::nullopt;
    auto index_time = [&](const AVIndexEntry* entry) {
        return av_rescale_q(entry->timestamp, stream->time_base, media_time_base);
    };
    std::optional<std::int64_t> first;
    while (!first && av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == video)
            first = media_time(input, *packet).value_or(-1);
        av_packet_unref(packet.get());
    }
    if (!first || *first != index_time(avformat_index_get_entry(stream, 0)))
        return std::nullopt;
    std::vector<std::int64_t> keys;
    std::optional<std::int64_t> shown;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry)
            continue;
        if (entry->flags & AVINDEX_KEYFRAME)
            keys.push_back(index_time(entry));
        if (!shown && !(entry->flags & AVINDEX_DISCARD_FRAME))
            shown = index_time(entry);
    }
    return shown_starts(keys, shown);
}

// The key frames' times read from the pictures themselves, every one of them as copy_range reads
// them: skipping pictures unread upsets the times of reordered ones.
std::vector<std::int64_t> read_starts(const std::filesystem::path& source) {
    std::vector<std::int64_t> keys;
    std::optional<std::int64_t> shown;
    auto opened = open_input(source);
    PacketPtr packet(av_packet_alloc());
    if (!opened || !packet)
        return keys;
    AVFormatContext* input = opened->get();
    const int video = take_video(input, AVDISCARD_DEFAULT);
    while (video >= 0 && av_read_frame(input, packet.get()) >= 0) {
        const auto time = packet->stream_index == video ? media_time(input, *packet) : std::nullopt;
        if (time && (packet->flags & AV_PKT_FLAG_KEY))
            keys.push_back(*time);
        if (time && !(packet->flags & AV_PKT_FLAG_DISCARD))
            shown = std::min(shown.value_or(*time), *time);
        av_packet_unref(packet.get());
    }
    std::sort(keys.begin(), keys.end());
    return shown_starts(keys, shown);
}

} // namespace

Result<std::optional<std::int64_t>> copy_range(const std::filesystem::path& source,
                                               const std::filesystem::path& target, std::int64_t start_100ns,
                                               std::int64_t end_100ns) {
    auto opened = open_input(source);
    if (!opened)
        return fail(opened.error());
    AVFormatContext* input = opened->get();

    AVFormatContext* raw_output = nullptr;
    if (int rc = avformat_alloc_output_context2(&raw_output, nullptr, "mp4", target.c_str()); rc < 0)
        return fail(av_error_text(rc));
    OutputContextPtr output(raw_output);

    // The first video stream and the first sound stream, copied as they are.
    std::vector<Track> tracks;
    int video_in = -1;
    bool have_audio = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* in = input->streams[i];
        const auto type = in->codecpar->codec_type;
        const bool take =
            (type == AVMEDIA_TYPE_VIDEO && video_in < 0) || (type == AVMEDIA_TYPE_AUDIO && !have_audio);
        if (!take) {
            in->discard = AVDISCARD_ALL;
            continue;
        }
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out)
            return fail(av_error_text(AVERROR(ENOMEM)));
        if (int rc = avcodec_parameters_copy(out->codecpar, in->codecpar); rc < 0)
            return fail(av_error_text(rc));
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        tracks.push_back({static_cast<int>(i), out->index, type == AVMEDIA_TYPE_VIDEO, false});
        if (type == AVMEDIA_TYPE_VIDEO)
            video_in = static_cast<int>(i);
        else
            have_audio = true;
    }
    if (video_in < 0)
        return std::nullopt;

    if (int rc = avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE); rc < 0)
        return fail(av_error_text(rc));
    auto started = start_mp4(output.get(), nullptr);
    if (!started)
        return fail(started.error());

    Copy copy(input, output.get());
    std::vector<Held> held;
    std::optional<std::int64_t> key;   // time of the last key frame before the copy begins
    std::optional<std::int64_t> base;  // set when the copy has begun: the source time of its 0
    std::optional<std::int64_t> shown; // the first picture from the key frame on the source shows
    bool past_end = false;             // a picture shown at or after the end was copied
    std::size_t open_tracks = tracks.size();
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return fail(av_error_text(AVERROR(ENOMEM)));

    auto begin = [&]() -> Result<void> {
        base = std::max(*key, shown.value_or(*key));
        for (auto& h : held) {
            if (int rc = copy.write(*h.track, h.packet.get(), *base); rc < 0)
                return fail(av_error_text(rc));
        }
        held.clear();
        return {};
    };

    // Read from the start of the file in stored order; what lies before the last key frame is
    // released as the key frames go by.
    while (open_tracks > 0) {
        if (int rc = av_read_frame(input, packet.get()); rc < 0) {
            if (rc != AVERROR_EOF)
                return fail(av_error_text(rc));
            break;
        }
        auto track = std::find_if(tracks.begin(), tracks.end(),
                                  [&](const Track& t) { return t.in == packet->stream_index; });
        const auto stamp = media_time(input, *packet);
        if (track == tracks.end() || track->ended || !stamp) {
            av_packet_unref(packet.get());
            continue;
        }
        const std::int64_t time = *stamp;
        // Video ends once its decode time reaches the end: reordered pictures shown before the
        // end are stored after the first one shown past it, and are decoded from it. What is
        // shown past the end is hidden by the edit list.
        const std::int64_t ends_at = track->video ? decode_time(input, *packet).value_or(time) : time;
        if (ends_at >= end_100ns) {
            track->ended = true;
            input->streams[track->in]->discard = AVDISCARD_ALL;
            --open_tracks;
            av_packet_unref(packet.get());
            continue;
        }
        if (track->video && time >= end_100ns)
            past_end = true;
        if (base) {
            int rc = time >= *key ? copy.write(*track, packet.get(), *base) : 0;
            av_packet_unref(packet.get());
            if (rc < 0)
                return fail(av_error_text(rc));
            continue;
        }
        // Before the copy begins: samples from the last key frame at or before the start are held.
        // A key frame after the start doesn't replace it: the picture on screen at the start (on a
        // still screen, seconds before it) needs the key frame before it.
        const bool is_key = packet->flags & AV_PKT_FLAG_KEY;
        if (track->video && is_key && (!key || time <= start_100ns)) {
            held.clear();
            key = time;
            shown.reset();
        }
        if (!key || time < *key) {
            av_packet_unref(packet.get());
            continue;
        }
        if (track->video && !(packet->flags & AV_PKT_FLAG_DISCARD))
            shown = std::min(shown.value_or(time), time);
        held.push_back({&*track, PacketPtr(av_packet_clone(packet.get()))});
        av_packet_unref(packet.get());
        if (!held.back().packet)
            return fail(av_error_text(AVERROR(ENOMEM)));
        // A video sample decoded at or after the start begins the copy: every picture shown
        // before the start has been read by then, reordered ones included, so the first one
        // the source shows is known. Pictures the source hides (before its first shown one)
        // come before the copy's 0, where the muxer's edit list hides them again.
        if (track->video && decode_time(input, *held.back().packet).value_or(time) >= start_100ns)
            VEXLO_TRY(begin());
    }
    // A file may end before a picture is decoded at the start; one shown from it begins the copy.
    const bool shown_from_start = std::any_of(held.begin(), held.end(), [&](const Held& h) {
        return h.track->video && media_time(input, *h.packet).value_or(start_100ns - 1) >= start_100ns;
    });
    if (!base && shown_from_start)
        VEXLO_TRY(begin());
    if (!base)
        return std::nullopt;
    VEXLO_TRY(finish_mp4(output.get(), *started));
    if (past_end)
        VEXLO_TRY(end_video_at(target, *started, end_100ns - *base));
    return base;
}

FileKind file_kind(const std::filesystem::path& source) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(source, error);
    if (!std::filesystem::exists(status))
        return FileKind::Missing;
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(source, error) == 0 && !error)
        return FileKind::Empty;
    auto opened = open_input(source);
    // Asked without opening: a FIFO in the file's place would hold the caller until a writer came.
    if (!opened)
        return std::filesystem::is_regular_file(status) && ::access(source.c_str(), R_OK) == 0
                   ? FileKind::Unknown
                   : FileKind::Unreadable;
    const std::string_view name = (*opened)->iformat->name;
    // The demuxer of the MP4 family is named after all of its kinds; single pictures are read
    // by the picture demuxers, named after their coding with "_pipe".
    if (name.starts_with("mov,"))
        return FileKind::Mp4;
    if (name == "image2" || name.ends_with("_pipe"))
        return FileKind::Picture;
    return FileKind::OtherMedia;
}

bool is_mp4_file(const std::filesystem::path& source) {
    return file_kind(source) == FileKind::Mp4;
}

std::vector<std::int64_t> copy_starts(const std::filesystem::path& source) {
    if (auto indexed = indexed_starts(source))
        return *indexed;
    return read_starts(source);
}

} // namespace vexlo::platform::media
