/*
 * Makes test pictures and sound, and examines written media files in three ways: by running
 * command-line tools and parsing their output, by decoding with libavcodec, and by walking the MP4
 * boxes byte by byte. The tool-based checks all go through output_of, and a failure comes back as
 * a value (an empty result, -1 or an error count) for the test to assert on. The rest handles
 * plain files and swaps an environment variable for the lifetime of an object.
 */
#include "media_check.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vexlo::test {

Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    // Four bytes a pixel in blue, green, red order; the fourth stays 0 from the vector's
    // initialisation. Widening w first keeps the product from overflowing 32 bits.
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
        p.bytes[i] = b;
        p.bytes[i + 1] = g;
        p.bytes[i + 2] = r;
    }
    return p;
}

Picture moving(std::uint32_t w, std::uint32_t h, int step) {
    Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.bytes[(std::size_t{y} * w + x) * 4];
            // The casts wrap modulo 256: x = 255 at step 1 gives 259, stored as 3. Blue repeats
            // after 64 steps and green after 256, so pictures 256 steps apart are equal.
            px[0] = static_cast<std::uint8_t>(x + step * 4);
            px[1] = static_cast<std::uint8_t>(y * 2 + step);
            px[2] = static_cast<std::uint8_t>((x + y) / 2);
        }
    return p;
}

Picture busy(std::uint32_t w, std::uint32_t h, int step) {
    Picture p = moving(w, h, step);
    // Seeded from the step alone, so the same step gives the same noise in every run.
    std::uint32_t state = 2'463'534'242u + static_cast<std::uint32_t>(step) * 2'654'435'761u;
    // Dividing before multiplying by the row size keeps both ends on row boundaries: with h = 100
    // the noise covers rows 33 to 65.
    for (std::size_t i = std::size_t{h} / 3 * w * 4; i < std::size_t{h} * 2 / 3 * w * 4; ++i) {
        state ^= state << 13; // xorshift32
        state ^= state >> 17;
        state ^= state << 5;
        p.bytes[i] = static_cast<std::uint8_t>(state);
    }
    return p;
}

std::vector<std::uint8_t> tone(std::uint64_t from, std::size_t frames) {
    std::vector<std::uint8_t> pcm(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the absolute frame number, so consecutive calls join without a jump
        // in the wave.
        auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(from + i) / 48000));
        for (int ch = 0; ch < 2; ++ch) {
            // Low byte first, the same sample in both channels: -2 is stored as fe ff.
            pcm[i * 4 + ch * 2] = static_cast<std::uint8_t>(s & 0xff);
            pcm[i * 4 + ch * 2 + 1] = static_cast<std::uint8_t>((s >> 8) & 0xff);
        }
    }
    return pcm;
}

namespace {

// What a command prints on its standard output ("" when it can't run).
std::string output_of(const std::string& command) {
    // pclose runs on every return, but its exit status is dropped: a command that fails midway
    // still yields what it had printed.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string out;
    char buffer[65536];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

} // namespace

std::vector<int> picture_brightness(const std::filesystem::path& file) {
    // Scaling to 1x1 grey makes each picture exactly one output byte. Passthrough stops ffmpeg
    // from repeating or dropping pictures to even out the frame rate, which would change the
    // count.
    auto out = output_of("ffmpeg -v error -i '" + file.string() +
                         "' -map 0:v:0 -vf scale=1:1 -fps_mode passthrough -f rawvideo -pix_fmt gray -");
    return {out.begin(), out.end()};
}

std::vector<std::string> picture_digests(const std::filesystem::path& file) {
    // framemd5 lines: "stream, dts, pts, duration, size, md5"; comments start with '#'.
    auto out = output_of("ffmpeg -v error -i '" + file.string() + "' -map 0:v:0 -f framemd5 -");
    std::vector<std::string> digests;
    std::size_t at = 0;
    while (at < out.size()) {
        auto end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        if (!line.empty() && line[0] != '#')
            digests.push_back(line.substr(line.rfind(',') + 1));
        at = end + 1;
    }
    return digests;
}

nlohmann::json ffprobe(const std::filesystem::path& file) {
    // The last argument turns parse exceptions off, so empty or broken output gives a discarded
    // value instead of throwing.
    auto json = nlohmann::json::parse(
        output_of("ffprobe -v error -print_format json -show_streams -show_packets '" + file.string() + "'"),
        nullptr, false);
    return json.is_discarded() ? nlohmann::json::object() : json;
}

double ffprobe_seconds(const std::filesystem::path& file) {
    std::string out =
        output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
    char* end = nullptr;
    double seconds = std::strtod(out.c_str(), &end);
    // strtod leaves end at the start when it finds no number, as with "N/A"; this tells a failure
    // from a real length of 0.
    return end == out.c_str() ? -1 : seconds;
}

double discoverer_seconds(const std::filesystem::path& file) {
    // "  Duration: 0:00:08.910000000"
    std::string out = output_of("gst-discoverer-1.0 '" + file.string() + "' 2>/dev/null");
    auto at = out.find("Duration: ");
    unsigned hours = 0, minutes = 0;
    double seconds = 0;
    // All three fields must be read: "0:01:08.91" gives 0 + 60 + 8.91 = 68.91.
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "Duration: %u:%u:%lf", &hours, &minutes, &seconds) != 3)
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

Decoded decode_all(const std::filesystem::path& file) {
    Decoded result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        result.errors = 1;
        return result;
    }
    // Takes ownership only after a successful open, since a failed one frees the context itself.
    // From here every return closes the file.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        result.errors = 1;
        return result;
    }
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // Without a decoder the name stays empty and avcodec_open2 below fails, which is reported as
    // one error.
    result.video_codec = codec ? codec->name : "";
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    // Has to come before the open: it hands over the codec's setup data from the container.
    avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        result.errors = 1;
        return result;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet can yield no picture or several, so this takes pictures until the decoder has
    // none ready. Emptying it after each packet also leaves room for the next one.
    auto take_frames = [&] {
        while (avcodec_receive_frame(ctx.get(), frame) == 0) {
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                ++result.errors;
            // Other pixel formats leave y, u and v at 0.
            if (result.video_frames == 0 && frame->format == AV_PIX_FMT_YUV420P) {
                int cx = frame->width / 2, cy = frame->height / 2;
                result.y = frame->data[0][cy * frame->linesize[0] + cx];
                // Chroma planes have half the width and height: for 1920x1080 the centre is row
                // 540, column 960 in Y, and row 270, column 480 here. Rows are linesize apart,
                // which can exceed the width.
                result.u = frame->data[1][cy / 2 * frame->linesize[1] + cx / 2];
                result.v = frame->data[2][cy / 2 * frame->linesize[2] + cx / 2];
            }
            ++result.video_frames;
            result.last_video_s =
                static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            if (avcodec_send_packet(ctx.get(), packet) < 0)
                ++result.errors;
            take_frames();
        }
        // Needed for packets of other streams too, as av_read_frame hands out a new reference each
        // time.
        av_packet_unref(packet);
    }
    // A null packet starts draining; without it, pictures the decoder holds back for reordering
    // would be missing from the count.
    avcodec_send_packet(ctx.get(), nullptr);
    take_frames();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return result;
}

int count_boxes(const std::filesystem::path& file, const char* box) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int count = 0;
    // A plain byte search that doesn't follow the box structure, going on after the four matched
    // bytes.
    for (std::size_t at = bytes.find(box); at != std::string::npos; at = bytes.find(box, at + 4))
        ++count;
    return count;
}

namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
    // Going through uint8_t first stops a char of 0x80 or more from being sign-extended over the
    // other bytes. The caller makes sure that four bytes are there.
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// Walks the boxes in [begin, end); descends into moof and traf.
void walk(const std::string& b, std::size_t begin, std::size_t end, std::uint32_t track_id,
          std::uint32_t& current, std::uint32_t& default_duration, std::vector<std::int64_t>& out) {
    // A box starts with a 4-byte size, which counts the 8-byte header, and a 4-byte type.
    for (std::size_t at = begin; at + 8 <= end;) {
        std::size_t size = be32(b, at);
        std::string type = b.substr(at + 4, 4);
        // A size under 8 could stall the loop, and one past the end would leave the range; either
        // ends this level.
        if (size < 8 || at + size > end)
            return;
        if (type == "moof" || type == "traf") {
            walk(b, at + 8, at + size, track_id, current, default_duration, out);
        } else if (type == "tfhd") {
            // Optional fields follow the track number in flag order, so the earlier ones must be
            // skipped: with flags 0xb the default duration is at 16 + 8 + 4 = 28 bytes from the
            // box start.
            std::uint32_t flags = be32(b, at + 8) & 0xffffff;
            current = be32(b, at + 12);
            std::size_t p = at + 16;
            if (flags & 0x1)
                p += 8;
            if (flags & 0x2)
                p += 4;
            default_duration = (flags & 0x8) ? be32(b, p) : 0;
        } else if (type == "trun" && current == track_id) {
            std::uint32_t flags = be32(b, at + 8) & 0xffffff;
            std::uint32_t count = be32(b, at + 12);
            std::size_t p = at + 16;
            if (flags & 0x1)
                p += 4;
            if (flags & 0x4)
                p += 4;
            for (std::uint32_t i = 0; i < count; ++i) {
                // The duration is the first field of a sample's entry, if present; otherwise the
                // default from the preceding tfhd applies.
                out.push_back((flags & 0x100) ? be32(b, p) : default_duration);
                // An entry has 4 bytes for each field flagged: 0x300 (duration and size) steps by
                // 8, and no flags at all step by 0.
                p += 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) +
                          ((flags & 0x800) != 0));
            }
        }
        at += size;
    }
}

} // namespace

std::vector<std::int64_t> fragment_sample_durations(const std::filesystem::path& file,
                                                    std::uint32_t track_id) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int64_t> out;
    // Shared by the whole walk, so that a trun sees what the tfhd before it in the same traf set.
    std::uint32_t current = 0, default_duration = 0;
    walk(bytes, 0, bytes.size(), track_id, current, default_duration, out);
    return out;
}

ScopedDataFolder::ScopedDataFolder(const std::string& name) : m_base(scratch_dir(name)) {
    // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
    // the variable wasn't set, which the destructor restores by unsetting it.
    if (const char* old = getenv("LOCALAPPDATA"))
        m_old = old;
    setenv("LOCALAPPDATA", m_base.c_str(), 1);
}

ScopedDataFolder::~ScopedDataFolder() {
    if (m_old)
        setenv("LOCALAPPDATA", m_old->c_str(), 1);
    else
        unsetenv("LOCALAPPDATA");
}

std::string read_file(const std::filesystem::path& file) {
    // Binary mode keeps carriage returns, so tests can compare line ends exactly.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out on
    // return. An existing file is replaced.
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace vexlo::test
