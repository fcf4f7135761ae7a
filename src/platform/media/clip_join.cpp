/*
 * Copies the video packets of the segment files into one MP4 and encodes the ring's sound beside
 * them. join opens all pieces, keeps the trailing ones whose codec headers match, and reads their
 * packets in order. Until the window's start is reached it holds packets from the newest key
 * frame; that key frame's time `s0` then becomes clip time zero for picture and sound alike.
 * ClipFile does the writing and expects open, then start_sound_at, then sound_until and picture,
 * and finish last.
 */
#include "platform/media/clip_join.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "platform/media/aac_encoder.hpp"
#include "platform/media/ffmpeg.hpp"
#include "platform/media/mp4_output.hpp"

namespace vexlo::platform::media {

namespace {

constexpr std::int64_t kRate = 48'000;
constexpr std::int64_t kSoundStep = 24'000; // frames of sound encoded at a time: 0.5 s

Result<void> check_rc(int rc) {
    if (rc < 0)
        return fail(av_error_text(rc));
    return {};
}

// The 48 kHz frame at media time `t`, with negative times taken as 0. Whole seconds and the rest
// are scaled apart so that long times don't overflow the product: 15'000'000 gives 1 × 48'000 +
// 5'000'000 × 48'000 / 10'000'000 = 72'000.
std::int64_t frame_at(std::int64_t t) {
    t = std::max<std::int64_t>(t, 0);
    return t / 10'000'000 * kRate + t % 10'000'000 * kRate / 10'000'000;
}

struct OpenPiece {
    InputContextPtr input;
    int stream = -1;
    std::vector<std::uint8_t> header; // the codec's sequence header, empty when it has none
};

Result<OpenPiece> open_piece(const ClipPiece& piece) {
    auto input = open_input(piece.path);
    if (!input)
        return fail(input.error());
    OpenPiece open{std::move(*input)};
    int found = av_find_best_stream(open.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (found < 0)
        return fail(av_error_text(found));
    open.stream = found;
    const AVCodecParameters* par = open.input->streams[found]->codecpar;
    if (par->extradata && par->extradata_size > 0)
        open.header.assign(par->extradata, par->extradata + par->extradata_size);
    return open;
}

// The clip file being written: the copied picture and the encoded sound.
class ClipFile {
  public:
    explicit ClipFile(ClipSound sound) : m_sound(sound) {}

    Result<void> open(const std::filesystem::path& target, const AVCodecParameters* video) {
        AVFormatContext* raw = nullptr;
        VEXLO_TRY(check_rc(avformat_alloc_output_context2(&raw, nullptr, "mp4", target.c_str())));
        m_out.reset(raw);
        // Added before the sound, so the picture is stream 0, which picture() counts on.
        AVStream* stream = avformat_new_stream(raw, nullptr);
        if (!stream)
            return fail("out of memory");
        VEXLO_TRY(check_rc(avcodec_parameters_copy(stream->codecpar, video)));
        stream->codecpar->codec_tag = 0;
        if (video->codec_id == AV_CODEC_ID_HEVC)
            stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        // A wish only: writing the header may change it, so picture() reads the stream's time base
        // back.
        stream->time_base = media_time_base;
        auto aac = AacEncoder::add_to(raw);
        if (!aac)
            return fail(aac.error());
        m_aac.emplace(std::move(*aac));
        VEXLO_TRY(check_rc(avio_open(&raw->pb, target.c_str(), AVIO_FLAG_WRITE)));
        // Written like a recording: fragmented, the sound's priming hidden the same way (see
        // aac_encoder.hpp), which an index at the end would instead skip with an edit list.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
        auto started = start_mp4(raw, &options);
        av_dict_free(&options);
        if (!started)
            return fail(started.error());
        m_started = *started;
        return {};
    }

    // The sound from frame `m_written` of the clip up to clip time `t`, silent where the ring
    // holds nothing.
    Result<void> sound_until(std::int64_t t) {
        const std::int64_t target = frame_at(t);
        const auto held = static_cast<std::int64_t>(m_sound.pcm.size() / 4);
        while (m_written < target) {
            const std::int64_t n = std::min(target - m_written, kSoundStep);
            std::vector<std::uint8_t> chunk(static_cast<std::size_t>(n) * 4, 0);
            const std::int64_t from = m_written + m_offset;
            // The part of this chunk the ring covers, in ring frames; the rest stays zero. With
            // from = -1'000, n = 24'000 and plenty held, lo = 0 and hi = 23'000: 1'000 silent
            // frames, then 23'000 copied ones.
            const std::int64_t lo = std::max<std::int64_t>(from, 0), hi = std::min(from + n, held);
            if (lo < hi)
                std::memcpy(chunk.data() + (lo - from) * 4, m_sound.pcm.data() + lo * 4,
                            static_cast<std::size_t>(hi - lo) * 4);
            VEXLO_TRY(m_aac->write(chunk, m_mux));
            m_written += n;
        }
        return {};
    }

    // Writes `packet` (of input time base `tb`) at clip time `t`, shortened to end by `limit`.
    Result<void> picture(AVPacket* packet, AVRational tb, std::int64_t t, std::int64_t limit) {
        std::int64_t duration =
            packet->duration > 0 ? av_rescale_q(packet->duration, tb, media_time_base) : 0;
        // A picture at 9'900'000 lasting 166'667 with the limit at 10'000'000 is cut to 100'000.
        // An unknown duration stays 0, and a known one never drops below 1, so the two can't be
        // confused.
        if (duration > 0 && t + duration > limit)
            duration = std::max<std::int64_t>(limit - t, 1);
        const AVRational out_tb = m_out->streams[0]->time_base;
        packet->pts = packet->dts = av_rescale_q(t, media_time_base, out_tb);
        packet->duration =
            duration > 0 ? std::max<std::int64_t>(av_rescale_q(duration, media_time_base, out_tb), 1) : 0;
        packet->stream_index = 0;
        packet->pos = -1;
        // The sound encoder is given the same mutex for its writes, as the muxer takes one caller
        // at a time.
        std::scoped_lock hold(m_mux);
        return check_rc(av_interleaved_write_frame(m_out.get(), packet));
    }

    // Sets the ring frame the clip's sound begins with; needed before the first sound_until. For
    // s0 = 20'000'000 and a ring starting at frame 90'000 it is 96'000 - 90'000 = 6'000. A
    // negative result means the ring begins later than the clip, and sound_until fills the gap
    // with silence.
    void start_sound_at(std::int64_t s0) { m_offset = frame_at(s0) - m_sound.first_frame; }

    Result<void> finish() {
        // The encoder's last sound has to reach the muxer before the file is finished.
        VEXLO_TRY(m_aac->finish(m_mux));
        return finish_mp4(m_out.get(), m_started);
    }

  private:
    ClipSound m_sound;
    OutputContextPtr m_out;
    Mp4File m_started;
    std::optional<AacEncoder> m_aac;
    std::mutex m_mux;
    std::int64_t m_written = 0; // sound frames written
    std::int64_t m_offset = 0;  // ring frame of the clip's first sound frame
};

// Keeps its own time base because held packets may come from more than one segment file.
struct HeldPacket {
    PacketPtr packet;
    std::int64_t time = 0; // media time
    AVRational tb{};       // of the file it came from
};

Result<double> join(const std::filesystem::path& target, const std::vector<ClipPiece>& pieces, std::int64_t c,
                    ClipSound sound) {
    std::vector<OpenPiece> open;
    for (const auto& piece : pieces) {
        auto one = open_piece(piece);
        if (!one)
            return fail(one.error());
        open.push_back(std::move(*one));
    }
    if (open.empty())
        return fail(no_picture_error);
    // Pictures encoded with other settings can't share the clip's track: only the pieces after
    // the last one that differs from the newest are used.
    std::size_t first = 0;
    // Runs backwards from the last piece but one. With headers A, A, B, B it stops at piece 1 and
    // `first` becomes 2; a single piece skips the loop and leaves 0.
    for (std::size_t i = open.size() - 1; i-- > 0;) {
        if (open[i].header != open.back().header) {
            log_line("clip", "segment {} wrote different video settings; clip starts after it", i);
            first = i + 1;
            break;
        }
    }

    ClipFile file(sound);
    VEXLO_TRY(file.open(target, open[first].input->streams[open[first].stream]->codecpar));
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return fail("out of memory");
    bool started = false;
    std::int64_t s0 = 0, key_time = 0;
    std::vector<HeldPacket> held;
    for (std::size_t p = first; p < open.size(); ++p) {
        const ClipPiece& piece = pieces[p];
        AVFormatContext* input = open[p].input.get();
        const AVRational tb = input->streams[open[p].stream]->time_base;
        // Only the first piece used has a lead-in before the window; later ones count from their
        // first packet.
        const std::int64_t skip = p == first ? piece.offset : 0;
        for (;;) {
            int rc = av_read_frame(input, packet.get());
            if (rc == AVERROR_EOF)
                break;
            VEXLO_TRY(check_rc(rc));
            if (packet->stream_index != open[p].stream) {
                av_packet_unref(packet.get());
                continue;
            }
            const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const std::int64_t raw = av_rescale_q(stamp, tb, media_time_base);
            if (raw >= piece.length) {
                av_packet_unref(packet.get());
                break;
            }
            const std::int64_t t = raw + piece.start;
            if (started) {
                // Sound is kept up to a second ahead of the picture, but not past the clip's end,
                // so the muxer can interleave the two without queueing much of either.
                VEXLO_TRY(file.sound_until(std::min(t - s0 + 10'000'000, c - s0)));
                auto ok = file.picture(packet.get(), tb, t - s0, c - s0);
                av_packet_unref(packet.get());
                if (!ok)
                    return fail(ok.error());
                continue;
            }
            // Before the start: everything from the newest key frame is held.
            if (packet->flags & AV_PKT_FLAG_KEY) {
                held.clear();
                key_time = t;
            }
            if ((packet->flags & AV_PKT_FLAG_KEY) || !held.empty()) {
                PacketPtr copy(av_packet_alloc());
                if (!copy)
                    return fail("out of memory");
                av_packet_move_ref(copy.get(), packet.get());
                held.push_back({std::move(copy), t, tb});
            } else {
                av_packet_unref(packet.get());
            }
            // The window's start is reached. With key frames at 0, 20'000'000 and 40'000'000 and
            // skip = 30'000'000, the packets held since 20'000'000 go out now, and that key
            // frame's media time becomes `s0`. Packets ahead of the first key frame were dropped,
            // as they can't be decoded without one.
            if (raw >= skip && !held.empty()) {
                s0 = key_time;
                file.start_sound_at(s0);
                for (auto& h : held)
                    VEXLO_TRY(file.picture(h.packet.get(), h.tb, h.time - s0, c - s0));
                held.clear();
                started = true;
            }
        }
    }
    if (!started)
        return fail(no_picture_error);
    // The last picture may lie well short of the end, so the sound is filled up to it here.
    VEXLO_TRY(file.sound_until(c - s0));
    VEXLO_TRY(file.finish());
    return static_cast<double>(c - s0) / 10'000'000.0;
}

} // namespace

Result<double> join_clip(const std::filesystem::path& target, const std::vector<ClipPiece>& pieces,
                         std::int64_t c, ClipSound sound) {
    auto seconds = join(target, pieces, c, sound);
    // The no-picture sentence passes unchanged, so callers can tell it from a failure to save.
    if (!seconds && seconds.error() != no_picture_error)
        return fail(fmt::format("Couldn't save the clip: {}", seconds.error()));
    return seconds;
}

} // namespace vexlo::platform::media
