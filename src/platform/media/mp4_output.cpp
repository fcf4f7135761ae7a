#include "platform/media/mp4_output.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "base/files.hpp"
#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// What the length adds to the movie header: a movie-extends header (mehd, version 1) and the
// 64-bit form (version 1) of the movie header and of each track's track and media headers; a
// 32-bit length in the video's 100-ns units ends at seven minutes. What is left of the room
// stays a free box, which needs 8 bytes.
constexpr std::size_t free_box_bytes = 8;
constexpr std::size_t mehd_bytes = 20;
constexpr std::size_t widening_bytes = 12;

std::size_t room_bytes(unsigned streams) {
    return free_box_bytes + mehd_bytes + widening_bytes * (1 + 2 * std::size_t{streams});
}

// Larger movie headers or fragments than this are not ours: the file is left as it is.
constexpr std::uint64_t largest_header_bytes = 64 << 20;

constexpr std::uint32_t tag(std::string_view s) {
    return std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(s[3])};
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) {
    return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put64(Bytes& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}

struct Box {
    std::uint32_t type = 0;
    View payload; // what follows the size and the type
};

// The boxes laid end to end in `bytes`, up to the first one that doesn't fit.
std::vector<Box> boxes_in(View bytes) {
    std::vector<Box> boxes;
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        std::uint64_t size = be32(&bytes[at]);
        std::size_t header = 8;
        if (size == 1 && bytes.size() - at >= 16) {
            size = be64(&bytes[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < header || size > bytes.size() - at)
            break;
        boxes.push_back({be32(&bytes[at + 4]), bytes.subspan(at + header, size - header)});
        at += size;
    }
    return boxes;
}

std::optional<Box> find(const std::vector<Box>& boxes, std::string_view type) {
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == tag(type); });
    if (it == boxes.end())
        return std::nullopt;
    return *it;
}

std::size_t begin_box(Bytes& out, std::uint32_t type) {
    const std::size_t at = out.size();
    put32(out, 0);
    put32(out, type);
    return at;
}

void end_box(Bytes& out, std::size_t at) {
    Bytes size;
    put32(size, static_cast<std::uint32_t>(out.size() - at));
    std::copy(size.begin(), size.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void copy_box(Bytes& out, const Box& box) {
    const std::size_t at = begin_box(out, box.type);
    out.insert(out.end(), box.payload.begin(), box.payload.end());
    end_box(out, at);
}

// Movie, track and media headers: version and flags, the creation and modification times (32 or
// 64 bits), `middle` bytes (the time scale; for a track header its id and a reserved word), the
// duration (32 or 64 bits), the rest.
std::size_t after_times(View header) {
    return 4 + 2 * (header[0] == 1 ? 8 : 4);
}

bool header_fits(const std::optional<Box>& header, std::size_t middle) {
    return header && !header->payload.empty() &&
           header->payload.size() >=
               after_times(header->payload) + middle + (header->payload[0] == 1 ? 8 : 4);
}

// Writes `header` (checked with header_fits) again in its 64-bit form with `duration`.
void put_widened(Bytes& out, const Box& header, std::size_t middle, std::uint64_t duration) {
    const View p = header.payload;
    const bool wide = p[0] == 1;
    const std::size_t times_end = after_times(p);
    const std::size_t rest = times_end + middle + (wide ? 8 : 4);
    const std::size_t at = begin_box(out, header.type);
    put32(out, 1u << 24 | (be32(p.data()) & 0xffffff));
    put64(out, wide ? be64(&p[4]) : be32(&p[4]));
    put64(out, wide ? be64(&p[12]) : be32(&p[8]));
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(times_end),
               p.begin() + static_cast<std::ptrdiff_t>(times_end + middle));
    put64(out, duration);
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(rest), p.end());
    end_box(out, at);
}

// Where each track's samples end, in its own units, as its fragments tell; by track id.
struct TrackEnd {
    std::uint64_t end = 0;
    std::uint32_t default_duration = 0; // from the movie's track defaults (trex)
};
using TrackEnds = std::map<std::uint32_t, TrackEnd>;

void read_track_defaults(const std::vector<Box>& mvex, TrackEnds& tracks) {
    for (const Box& trex : mvex)
        if (trex.type == tag("trex") && trex.payload.size() >= 16)
            tracks[be32(&trex.payload[4])].default_duration = be32(&trex.payload[12]);
}

// Adds the samples of one movie fragment (moof) to the tracks' ends.
void count_fragment(View moof, TrackEnds& tracks) {
    for (const Box& traf : boxes_in(moof)) {
        if (traf.type != tag("traf"))
            continue;
        TrackEnd* track = nullptr;
        std::uint32_t duration = 0;
        std::optional<std::uint64_t> start; // the fragment's decode time (tfdt)
        std::uint64_t total = 0;
        for (const Box& box : boxes_in(traf.payload)) {
            const View p = box.payload;
            if (p.size() < 8)
                continue;
            const std::uint32_t flags = be32(p.data()) & 0xffffff;
            if (box.type == tag("tfhd")) {
                track = &tracks[be32(&p[4])];
                duration = track->default_duration;
                const std::size_t at = 8 + (flags & 0x1 ? 8 : 0) + (flags & 0x2 ? 4 : 0);
                if (flags & 0x8 && p.size() >= at + 4)
                    duration = be32(&p[at]);
            } else if (box.type == tag("tfdt")) {
                start = p[0] == 1 ? (p.size() >= 12 ? be64(&p[4]) : 0) : be32(&p[4]);
            } else if (box.type == tag("trun")) {
                const std::uint32_t count = be32(&p[4]);
                if (!(flags & 0x100)) {
                    total += std::uint64_t{count} * duration;
                    continue;
                }
                // Each sample's record holds the fields its flags name, the duration first.
                std::size_t at = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
                const std::size_t stride = 4 * static_cast<std::size_t>(std::popcount(flags & 0xf00));
                for (std::uint32_t i = 0; i < count && at + 4 <= p.size(); ++i, at += stride)
                    total += be32(&p[at]);
            }
        }
        if (track)
            track->end = std::max(track->end, start.value_or(track->end) + total);
    }
}

// The movie header (the payload of `moov`) again, with the lengths of `tracks`; none when its
// layout is not one this can rewrite.
std::optional<Bytes> movie_header_with_length(View moov, TrackEnds& tracks) {
    const auto children = boxes_in(moov);
    const auto mvhd = find(children, "mvhd");
    if (!header_fits(mvhd, 4))
        return std::nullopt;
    const std::uint32_t movie_scale = be32(&mvhd->payload[after_times(mvhd->payload)]);
    if (movie_scale == 0)
        return std::nullopt;

    // Each track's length in its own units and in the movie's, in the order of the tracks.
    struct Length {
        std::uint64_t media = 0, movie = 0;
    };
    std::vector<Length> lengths;
    std::uint64_t movie_length = 0;
    for (const Box& trak : children) {
        if (trak.type != tag("trak"))
            continue;
        const auto parts = boxes_in(trak.payload);
        const auto tkhd = find(parts, "tkhd");
        const auto mdia = find(parts, "mdia");
        const auto mdhd = find(boxes_in(mdia ? mdia->payload : View{}), "mdhd");
        if (!header_fits(tkhd, 8) || !header_fits(mdhd, 4))
            return std::nullopt;
        const std::uint32_t id = be32(&tkhd->payload[after_times(tkhd->payload)]);
        const std::uint32_t media_scale = be32(&mdhd->payload[after_times(mdhd->payload)]);
        if (media_scale == 0)
            return std::nullopt;
        const std::uint64_t media = tracks[id].end;
        const auto movie = static_cast<std::uint64_t>(
            av_rescale_rnd(static_cast<std::int64_t>(media), movie_scale, media_scale, AV_ROUND_UP));
        lengths.push_back({media, movie});
        movie_length = std::max(movie_length, movie);
    }

    Bytes out;
    std::size_t track = 0;
    for (const Box& child : children) {
        if (child.type == tag("mvhd")) {
            put_widened(out, child, 4, movie_length);
        } else if (child.type == tag("trak")) {
            const Length length = lengths[track++];
            const std::size_t trak = begin_box(out, child.type);
            for (const Box& part : boxes_in(child.payload)) {
                if (part.type == tag("tkhd")) {
                    put_widened(out, part, 8, length.movie);
                } else if (part.type == tag("mdia")) {
                    const std::size_t mdia = begin_box(out, part.type);
                    for (const Box& media : boxes_in(part.payload)) {
                        if (media.type == tag("mdhd"))
                            put_widened(out, media, 4, length.media);
                        else
                            copy_box(out, media);
                    }
                    end_box(out, mdia);
                } else {
                    copy_box(out, part);
                }
            }
            end_box(out, trak);
        } else if (child.type == tag("mvex")) {
            // The movie-extends header gives the whole length, fragments included.
            const std::size_t mvex = begin_box(out, child.type);
            const std::size_t mehd = begin_box(out, tag("mehd"));
            put32(out, 1u << 24);
            put64(out, movie_length);
            end_box(out, mehd);
            for (const Box& part : boxes_in(child.payload))
                if (part.type != tag("mehd"))
                    copy_box(out, part);
            end_box(out, mvex);
        } else {
            copy_box(out, child);
        }
    }
    return out;
}

// The offset in `whole` where `box`'s payload begins.
std::size_t offset_in(View whole, const Box& box) {
    return static_cast<std::size_t>(box.payload.data() - whole.data());
}

void set32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void set64(Bytes& bytes, std::size_t at, std::uint64_t v) {
    set32(bytes, at, static_cast<std::uint32_t>(v >> 32));
    set32(bytes, at + 4, static_cast<std::uint32_t>(v));
}

// A header's duration (or an edit's), 32 or 64 bits as its version says, read or changed in place.
struct Field {
    std::size_t at = 0;
    bool wide = false;
    std::uint64_t get(const Bytes& bytes) const { return wide ? be64(&bytes[at]) : be32(&bytes[at]); }
    void set(Bytes& bytes, std::uint64_t v) const {
        wide ? set64(bytes, at, v) : set32(bytes, at, static_cast<std::uint32_t>(v));
    }
};

Field duration_of(View whole, const Box& header, std::size_t middle) {
    return {offset_in(whole, header) + after_times(header.payload) + middle, header.payload[0] == 1};
}

bool is_video(const std::vector<Box>& parts) {
    const auto mdia = find(parts, "mdia");
    const auto hdlr = find(boxes_in(mdia ? mdia->payload : View{}), "hdlr");
    return hdlr && hdlr->payload.size() >= 12 && be32(&hdlr->payload[8]) == tag("vide");
}

// `moov` (the whole box) with its video ending at `length` in the movie's units; false when
// its layout is not one this can change or the video ends by then.
bool end_video_in(Bytes& moov, std::size_t header, std::int64_t length) {
    const View whole(moov);
    const auto children = boxes_in(whole.subspan(header));
    const auto mvhd = find(children, "mvhd");
    if (!header_fits(mvhd, 4))
        return false;
    const std::uint32_t scale = be32(&mvhd->payload[after_times(mvhd->payload)]);
    if (scale == 0 || scale > INT32_MAX)
        return false;
    const auto shown = static_cast<std::uint64_t>(
        av_rescale_q_rnd(length, media_time_base, AVRational{1, static_cast<int>(scale)}, AV_ROUND_UP));
    std::uint64_t movie = 0;
    bool changed = false;
    for (const Box& trak : children) {
        if (trak.type != tag("trak"))
            continue;
        const auto parts = boxes_in(trak.payload);
        const auto tkhd = find(parts, "tkhd");
        if (!header_fits(tkhd, 8))
            return false;
        const Field track = duration_of(whole, *tkhd, 8);
        const auto edts = find(parts, "edts");
        const auto elst = find(boxes_in(edts ? edts->payload : View{}), "elst");
        if (is_video(parts) && elst && elst->payload.size() >= 8) {
            // The edits before the last one (empty ones, a delay) come first; the last one shows
            // the pictures.
            const bool wide = elst->payload[0] == 1;
            const std::size_t entry = wide ? 20 : 12;
            const std::uint32_t count = be32(&elst->payload[4]);
            if (count == 0 || elst->payload.size() < 8 + count * entry)
                return false;
            std::uint64_t before = 0;
            for (std::uint32_t i = 0; i + 1 < count; ++i)
                before += Field{offset_in(whole, *elst) + 8 + i * entry, wide}.get(moov);
            const Field last{offset_in(whole, *elst) + 8 + (count - 1) * entry, wide};
            if (shown > before && before + last.get(moov) > shown) {
                last.set(moov, shown - before);
                track.set(moov, shown);
                changed = true;
            }
        }
        movie = std::max(movie, track.get(moov));
    }
    duration_of(whole, *mvhd, 4).set(moov, movie);
    return changed;
}

std::string system_text() {
    return std::generic_category().message(errno);
}

Result<Bytes> read_at(int fd, std::uint64_t at, std::size_t size) {
    Bytes bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(system_text());
        if (n == 0)
            return fail("the file ended early");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

Result<void> write_at(int fd, std::uint64_t at, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(system_text());
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The file start_mp4 started, opened to be changed in place; none when the path names another
// file now, or no regular file. As the program's readers of recordings open them: never through
// a link, and without blocking on a FIFO put in the file's place.
Result<std::optional<RegularFile>> open_started(const std::filesystem::path& path, const Mp4File& started) {
    auto file = open_regular(path, OpenFor::ReadWrite);
    if (!file && file.error().why == NotOpened::Why::NotRegular)
        return std::nullopt;
    if (!file)
        return fail(file.error().reason);
    if (!started.known || file->device() != started.device || file->inode() != started.inode)
        return std::nullopt;
    return std::optional<RegularFile>(std::move(*file));
}

// A top-level box of a file: its type, its whole size and its header's.
struct FileBox {
    std::uint32_t type = 0;
    std::uint64_t size = 0;
    std::size_t header = 8;
};

// The top-level box at `at` of the file of `file_size` bytes; none where no whole box is.
Result<std::optional<FileBox>> box_at(int fd, std::uint64_t at, std::uint64_t file_size) {
    if (file_size - at < 8)
        return std::nullopt;
    auto head = read_at(fd, at, static_cast<std::size_t>(std::min<std::uint64_t>(16, file_size - at)));
    if (!head)
        return fail(head.error());
    FileBox box{be32(&(*head)[4]), be32(head->data()), 8};
    if (box.size == 1 && head->size() == 16) {
        box.size = be64(&(*head)[8]);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = file_size - at;
    }
    if (box.size < box.header || box.size > file_size - at)
        return std::nullopt;
    return box;
}

} // namespace

Result<Mp4File> start_mp4(AVFormatContext* out, AVDictionary** options) {
    // FFmpeg keeps its descriptor to itself: the file is looked up by its path just after it
    // was opened there.
    Mp4File started;
    if (auto file = open_regular(out->url, OpenFor::Read))
        started = {true, file->device(), file->inode()};
    const AVDictionaryEntry* flags = options ? av_dict_get(*options, "movflags", nullptr, 0) : nullptr;
    const bool header_first = flags && std::strstr(flags->value, "empty_moov");
    if (int rc = avformat_write_header(out, options); rc < 0)
        return fail(av_error_text(rc));
    if (!header_first)
        return started;
    // A free box right after the movie header, which finish_mp4 turns into the length.
    const std::size_t room = room_bytes(out->nb_streams);
    avio_wb32(out->pb, static_cast<unsigned>(room));
    avio_wb32(out->pb, tag("free"));
    const Bytes zeros(room - free_box_bytes);
    avio_write(out->pb, zeros.data(), static_cast<int>(zeros.size()));
    avio_flush(out->pb);
    if (out->pb->error < 0)
        return fail(av_error_text(out->pb->error));
    return started;
}

Result<void> finish_mp4(AVFormatContext* out, const Mp4File& started) {
    if (int rc = av_write_trailer(out); rc < 0)
        return fail(av_error_text(rc));
    if (int rc = avio_closep(&out->pb); rc < 0)
        return fail(av_error_text(rc));
    return write_mp4_length(out->url, started);
}

Result<void> write_mp4_length(const std::filesystem::path& path, const Mp4File& started) {
    // Another file at the name now is left alone.
    auto opened = open_started(path, started);
    if (!opened || !*opened)
        return opened ? Result<void>{} : fail(opened.error());
    const RegularFile& file = **opened;
    const auto file_size = file.bytes();

    // The movie header, the room after it, and every fragment's samples, box by box.
    std::optional<Bytes> moov;
    std::uint64_t moov_at = 0;
    std::size_t moov_header = 8;
    std::uint64_t room = 0;
    TrackEnds tracks;
    for (std::uint64_t at = 0, size = 0;; at += size) {
        auto box = box_at(file.fd(), at, file_size);
        if (!box)
            return fail(box.error());
        if (!*box)
            break;
        const std::uint32_t type = (*box)->type;
        const std::size_t header = (*box)->header;
        size = (*box)->size;
        if (moov && room == 0) {
            // Without room right after the movie header (a file from elsewhere) there is nothing to do.
            if (type != tag("free"))
                return {};
            room = size;
        }
        const bool wanted = (type == tag("moov") && !moov) || (type == tag("moof") && moov);
        if (!wanted)
            continue;
        if (size > largest_header_bytes)
            return {};
        auto bytes = read_at(file.fd(), at, static_cast<std::size_t>(size));
        if (!bytes)
            return fail(bytes.error());
        const View payload = View(*bytes).subspan(header);
        if (type == tag("moof")) {
            count_fragment(payload, tracks);
            continue;
        }
        // A movie header without extends has its samples in it, lengths and all.
        const auto mvex = find(boxes_in(payload), "mvex");
        if (!mvex)
            return {};
        read_track_defaults(boxes_in(mvex->payload), tracks);
        moov = std::move(*bytes);
        moov_at = at;
        moov_header = header;
    }
    if (!moov || room == 0)
        return {};

    auto rewritten = movie_header_with_length(View(*moov).subspan(moov_header), tracks);
    if (!rewritten)
        return {};
    Bytes out;
    const std::size_t at = begin_box(out, tag("moov"));
    out.insert(out.end(), rewritten->begin(), rewritten->end());
    end_box(out, at);
    // What is left of the room stays free, so the first fragment stays where it is.
    const std::uint64_t span = moov->size() + room;
    if (out.size() > span || (out.size() < span && span - out.size() < free_box_bytes))
        return {};
    if (out.size() < span) {
        const std::size_t left = static_cast<std::size_t>(span - out.size());
        put32(out, static_cast<std::uint32_t>(left));
        put32(out, tag("free"));
        out.resize(static_cast<std::size_t>(span), 0);
    }
    return write_at(file.fd(), moov_at, out);
}

Result<void> write_ready_packets(AVFormatContext* out, AVCodecContext* codec, AVStream* stream,
                                 AVPacket* packet, std::mutex& mux,
                                 std::deque<std::pair<std::int64_t, std::int64_t>>* durations) {
    const bool video = durations != nullptr;
    for (;;) {
        int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return {};
        VEXLO_TRY(check(rc, video ? "couldn't encode the video" : "couldn't encode the sound"));
        if (durations) {
            while (!durations->empty() && durations->front().first < packet->pts)
                durations->pop_front();
            if (!durations->empty() && durations->front().first == packet->pts) {
                packet->duration = durations->front().second;
                durations->pop_front();
            }
        }
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        std::scoped_lock hold(mux);
        rc = av_interleaved_write_frame(out, packet);
        VEXLO_TRY(check(rc, "couldn't write to the video file"));
    }
}

Result<void> end_video_at(const std::filesystem::path& path, const Mp4File& started, std::int64_t length) {
    auto opened = open_started(path, started);
    if (!opened || !*opened)
        return opened ? Result<void>{} : fail(opened.error());
    const RegularFile& file = **opened;
    for (std::uint64_t at = 0, size = 0;; at += size) {
        auto box = box_at(file.fd(), at, file.bytes());
        if (!box)
            return fail(box.error());
        if (!*box)
            return {};
        size = (*box)->size;
        if ((*box)->type != tag("moov"))
            continue;
        if (size > largest_header_bytes)
            return {};
        auto moov = read_at(file.fd(), at, static_cast<std::size_t>(size));
        if (!moov)
            return fail(moov.error());
        if (!end_video_in(*moov, (*box)->header, length))
            return {};
        return write_at(file.fd(), at, *moov);
    }
}

} // namespace vexlo::platform::media
