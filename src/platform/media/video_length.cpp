#include "platform/media/video_length.hpp"

#include <algorithm>

#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

std::optional<std::int64_t> video_end_100ns(const std::filesystem::path& path) {
    auto input = open_input(path);
    if (!input)
        return std::nullopt;
    AVFormatContext* in = input->get();
    const int stream = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    PacketPtr packet(av_packet_alloc());
    if (stream < 0 || !packet)
        return std::nullopt;
    const AVRational time_base = in->streams[stream]->time_base;
    std::optional<std::int64_t> end, last_pts;
    std::int64_t step = 0; // between the last two pictures: the duration of one that declares none
    while (av_read_frame(in, packet.get()) >= 0) {
        const bool whole = !(packet->flags & AV_PKT_FLAG_CORRUPT);
        if (packet->stream_index == stream && whole && packet->pts != AV_NOPTS_VALUE) {
            if (last_pts && packet->pts > *last_pts)
                step = packet->pts - *last_pts;
            last_pts = packet->pts;
            const std::int64_t shown = packet->pts + (packet->duration > 0 ? packet->duration : step);
            const std::int64_t last = av_rescale_q(shown, time_base, AVRational{1, 10'000'000});
            end = std::max(end.value_or(last), last);
        }
        av_packet_unref(packet.get());
        // A picture cut off by the end of the file is where the file stops being readable.
        if (!whole)
            break;
    }
    return end;
}

} // namespace vexlo::platform::media
