#include "platform/media/mp4_writer.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "base/thread.hpp"
#include "platform/media/aac_encoder.hpp"
#include "platform/media/bgrx_to_yuv.hpp"
#include "platform/media/ffmpeg.hpp"
#include "platform/media/mp4_output.hpp"

namespace vexlo::platform::media {

namespace {

// The header spells FFmpeg's numbers without its headers.
static_assert(ColourTags{} ==
              ColourTags{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG});

// Takes every packet the encoder has ready and writes it, the muxer held by `mux` (the sound
// and the video are encoded on different threads). With `durations`, each video packet gets the
// duration its picture came with (encoders hold pictures back; no B-frames, so packets leave in
// the order their pictures came in).
Result<void> write_ready_packets(AVFormatContext* out, AVCodecContext* codec, AVStream* stream,
                                 AVPacket* packet, std::mutex& mux,
                                 std::deque<std::pair<std::int64_t, std::int64_t>>* durations) {
    const bool video = durations != nullptr;
    for (;;) {
        int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return {};
        if (auto ok = check(rc, video ? "couldn't encode the video" : "couldn't encode the sound"); !ok)
            return ok;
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
        if (auto ok = check(rc, "couldn't write to the video file"); !ok)
            return ok;
    }
}

// Threads for the colour conversion: half the processors, from 1 to 4.
int conversion_threads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

// The output rows to convert for the changed ones: `reach` rows beyond each change, in whole
// groups of `align` rows, within the picture's `height`.
ChangedRows rows_to_convert(const ChangedRows& changed, std::int64_t reach, std::int64_t align,
                            std::int64_t height) {
    ChangedRows wanted;
    for (const auto& span : changed.spans())
        wanted.add((span.top - reach) / align * align, (span.bottom + reach + align - 1) / align * align);
    return wanted.shifted(0, height);
}

// Threads of the software H.264 encoder. x264's default (one and a half per processor) held most
// of a 1080p recording's memory in pictures; a recording is encoded as it happens, so it gets
// what keeps up with its pixel rate: four for 1080p at 30 fps, more or fewer in step with the
// pixels per second, from 2 to the processor count.
int encoder_threads(const Mp4Settings& s) {
    constexpr double full_hd_30_pixels_per_second = 1920.0 * 1080.0 * 30.0;
    double rate =
        static_cast<double>(s.output_width) * s.output_height * s.fps / full_hd_30_pixels_per_second;
    auto wanted = static_cast<unsigned>(std::ceil(rate * 4.0));
    return static_cast<int>(std::clamp(wanted, 2u, std::max(2u, std::thread::hardware_concurrency())));
}

} // namespace

X264Options x264_options(const Mp4Settings& s) {
    // Each thread takes a picture of its own: the same quality as threads sharing each picture
    // in slices, for well under half the processor time. No look-ahead: without B-frames it
    // bought little quality for more held pictures; the one-second buffer steers the rate. The
    // threads hold a few pictures back, which on a still screen (a picture each quarter second)
    // is what a killed process loses beyond its last fragment, so look-ahead ones don't join
    // them. Scene cuts would put key frames between the whole seconds.
    return {encoder_threads(s), "scenecut=0:rc-lookahead=0:sync-lookahead=0"};
}

namespace {

const char* video_encoder_name(const Mp4Settings& s) {
    if (s.vaapi_device)
        return s.hevc ? "hevc_vaapi" : "h264_vaapi";
    return s.hevc ? "libx265" : "libx264";
}

// Sets up one attempt at the video encoder. `constant_rate` asks for a constant bitrate with a
// one-second buffer; without it the encoder keeps only the average bitrate and its own control.
CodecContextPtr video_context(const AVCodec* codec, const Mp4Settings& s, bool global_header,
                              AVBufferRef* hw_frames, bool constant_rate, AVDictionary** options) {
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c)
        return c;
    c->width = static_cast<int>(s.output_width);
    c->height = static_cast<int>(s.output_height);
    c->time_base = media_time_base;
    c->framerate = AVRational{static_cast<int>(s.fps), 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    // Key frames are forced by time (the first picture at or after each whole second). Counting
    // fps pictures would put one a picture early whenever a second holds a full fps of them,
    // so the encoder's own interval only backs that up.
    c->gop_size = static_cast<int>(s.fps) * 2;
    c->max_b_frames = 0;
    c->bit_rate = s.bitrate;
    if (constant_rate) {
        c->rc_max_rate = s.bitrate;
        c->rc_buffer_size = static_cast<int>(std::min<std::uint32_t>(s.bitrate, INT32_MAX));
    }
    const ColourTags colours = s.colours.value_or(ColourTags{});
    c->color_primaries = static_cast<AVColorPrimaries>(colours.primaries);
    c->color_trc = static_cast<AVColorTransferCharacteristic>(colours.transfer);
    c->colorspace = static_cast<AVColorSpace>(colours.matrix);
    c->color_range = static_cast<AVColorRange>(colours.range);
    if (global_header)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (hw_frames) {
        c->pix_fmt = AV_PIX_FMT_VAAPI;
        c->hw_frames_ctx = av_buffer_ref(hw_frames);
        c->profile = s.hevc ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_HIGH;
        if (constant_rate)
            av_dict_set(options, "rc_mode", "CBR", 0);
    } else {
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // veryfast keeps the High profile (ultrafast would drop to Baseline). Scene cuts would put
        // key frames between the whole seconds; a forced key frame must be a real IDR.
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "forced-idr", "1", 0);
        if (s.hevc) {
            av_dict_set(options, "x265-params", "scenecut=0:bframes=0:log-level=error", 0);
        } else {
            av_dict_set(options, "profile", "high", 0);
            const X264Options x264 = x264_options(s);
            av_dict_set(options, "x264-params", x264.params.c_str(), 0);
            c->thread_count = x264.threads;
        }
    }
    return c;
}

} // namespace

// Converted pictures wait here for the encoding thread.
struct Mp4Writer::VideoQueue {
    // Pictures converted and not yet encoded; a writer that gets this far ahead waits (and the
    // capture behind it then skips pictures). Room for a third of a second at 30 fps lets a
    // busy take ride out a moment of a slow encoder. With a slow encoder each picture stands
    // for a longer time, so the wait is bounded in time too, counting those the encoder holds
    // back: what is still to be written is what a killed process loses.
    static constexpr std::size_t most_waiting = 10;
    static constexpr std::int64_t most_behind_100ns = 5'000'000; // 0.5 s

    struct Waiting {
        FramePtr frame;
        std::int64_t duration_100ns = 0;
    };

    VideoQueue(AVFormatContext* out_, AVCodecContext* codec_, AVStream* stream_, AVBufferRef* hw_frames_,
               std::function<void()> taken_)
        : out(out_), codec(codec_), stream(stream_), hw_frames(hw_frames_), taken(std::move(taken_)),
          packet(av_packet_alloc()) {}
    ~VideoQueue() { stop(); }

    // Hands a converted picture to the encoding thread.
    void push(FramePtr picture, std::int64_t time_100ns, std::int64_t duration_100ns, bool key);

    // Ends the thread once every waiting picture is encoded.
    void stop() {
        {
            std::scoped_lock hold(lock);
            closing = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // The first encoding error, if any. Lock held.
    Result<void> result() const {
        if (error)
            return fail(*error);
        return {};
    }

    // Whether a picture at `time_100ns` must wait for the encoder to take the waiting ones: too
    // many wait, or they and those inside the encoder go back too far. Inside the encoder they
    // only come out as more go in, so with none waiting the picture never waits. Lock held.
    bool full(std::int64_t time_100ns) const {
        if (waiting.size() >= most_waiting)
            return true;
        if (waiting.empty())
            return false;
        std::int64_t oldest = waiting.front().frame->pts;
        if (oldest_inside)
            oldest = std::min(oldest, *oldest_inside);
        return time_100ns - oldest > most_behind_100ns;
    }

    void run() {
        std::unique_lock hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return closing || !waiting.empty(); });
            if (waiting.empty())
                return;
            Waiting next = std::move(waiting.front());
            waiting.pop_front();
            if (!oldest_inside)
                oldest_inside = next.frame->pts;
            bool failed = error.has_value();
            hold.unlock();
            changed.notify_all();
            Result<void> done;
            if (!failed)
                done = encode(next.frame.get(), next.duration_100ns);
            if (taken)
                taken();
            std::optional<std::int64_t> still_inside;
            if (!durations.empty())
                still_inside = durations.front().first;
            hold.lock();
            oldest_inside = still_inside;
            if (!done && !error)
                error = done.error();
            // A repeat refers to the picture before it, already kept here: one is enough.
            if (spare.empty() || spare.back()->data[0] != next.frame->data[0])
                spare.push_back(std::move(next.frame));
        }
    }

    // Encodes one picture, or with none flushes the encoder. Encoding thread, or once it has ended.
    Result<void> encode(AVFrame* picture, std::int64_t duration_100ns) {
        AVFrame* frame = picture;
        FramePtr uploaded;
        if (picture) {
            durations.emplace_back(picture->pts, duration_100ns);
            if (hw_frames) {
                uploaded.reset(av_frame_alloc());
                if (!uploaded)
                    return fail("out of memory for the video encoder");
                if (auto ok = check(av_hwframe_get_buffer(hw_frames, uploaded.get(), 0),
                                    "the graphics card's encoder has no room for the picture");
                    !ok)
                    return ok;
                if (auto ok = check(av_hwframe_transfer_data(uploaded.get(), picture, 0),
                                    "couldn't hand the picture to the graphics card");
                    !ok)
                    return ok;
                av_frame_copy_props(uploaded.get(), picture);
                frame = uploaded.get();
            }
        }
        if (auto ok = check(avcodec_send_frame(codec, frame), "couldn't encode the video"); !ok)
            return ok;
        return write_ready_packets(out, codec, stream, packet.get(), mux, &durations);
    }

    AVFormatContext* out;
    AVCodecContext* codec;
    AVStream* stream;
    AVBufferRef* hw_frames; // none for software encoders
    std::function<void()> taken;
    std::mutex mux; // the muxer, shared with the sound
    PacketPtr packet;
    std::deque<std::pair<std::int64_t, std::int64_t>> durations; // encoding thread only

    std::mutex lock; // guards what follows
    std::condition_variable changed;
    std::deque<Waiting> waiting;
    std::vector<FramePtr> spare; // encoded pictures, to convert the next ones into
    std::optional<std::string> error;
    std::optional<std::int64_t> oldest_inside; // the time of the oldest picture in the encoder
    bool closing = false;
    std::jthread thread;
};

void Mp4Writer::VideoQueue::push(FramePtr picture, std::int64_t time_100ns, std::int64_t duration_100ns,
                                 bool key) {
    picture->pts = time_100ns;
    picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    {
        std::scoped_lock hold(lock);
        waiting.push_back({std::move(picture), duration_100ns});
    }
    changed.notify_all();
}

// The colour conversion of BGRx pictures. A writer opened with `convert_behind` converts on a
// thread of its own: the caller hands a picture over and goes on (capturing the next one), and
// its next call first waits for that conversion.
struct Mp4Writer::Conversion {
    // A picture to convert and queue for the encoder.
    struct Job {
        PixelView frame;
        ChangedRows rows; // of the input picture; every row converts the whole picture
        FramePtr converted;
        std::int64_t time_100ns = 0;
        std::int64_t duration_100ns = 0;
        bool key = false;
    };

    explicit Conversion(std::uint32_t output_height_) : output_height(output_height_) {}
    ~Conversion() {
        {
            std::scoped_lock hold(lock);
            closing = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // Converts and queues the picture: at once, or on the thread when there is one.
    Result<void> take(Job job) {
        if (!thread.joinable())
            return run_job(job);
        {
            std::scoped_lock hold(lock);
            handed = std::move(job);
        }
        changed.notify_all();
        return {};
    }

    // Waits until the picture handed over last is converted (and no longer read); its error, if
    // any, and every one after.
    Result<void> settle() {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return !handed; });
        if (error)
            return fail(*error);
        return {};
    }

    void run() {
        std::unique_lock hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return closing || handed; });
            if (!handed)
                return;
            const bool failed = error.has_value();
            hold.unlock();
            auto done = failed ? Result<void>{} : run_job(*handed);
            hold.lock();
            if (!done && !error)
                error = done.error();
            handed.reset();
            changed.notify_all();
        }
    }

    Result<void> run_job(Job& job) {
        if (auto ok = convert(job.frame, job.converted.get(), job.rows.every_row() ? nullptr : &job.rows);
            !ok)
            return ok;
        // Kept for repeats and the next rows: a reference, so a picture taken from the spares to
        // convert into is first given buffers of its own (av_frame_make_writable).
        last.reset(av_frame_clone(job.converted.get()));
        queue->push(std::move(job.converted), job.time_100ns, job.duration_100ns, job.key);
        return {};
    }

    // Converts `frame` into `converted`: every row, or only `rows` (of a picture the size of the
    // output) into a copy of the last converted picture.
    Result<void> convert(const PixelView& frame, AVFrame* converted, const ChangedRows* rows);

    VideoQueue* queue = nullptr; // once the writer has made it
    const std::uint32_t output_height;
    // Same size and planar 4:2:0 out: converted in one pass of our own (bgrx_to_yuv420), which
    // costs a fraction of the scaler's passes through its buffers; the scaler for the rest.
    bool direct = false;
    SwsPtr scaler;
    FramePtr last; // shares the last BGRx picture's converted pixels; for repeats

    std::mutex lock; // guards what follows
    std::condition_variable changed;
    std::optional<Job> handed;
    std::optional<std::string> error; // the first conversion error
    bool closing = false;
    std::jthread thread;
};

Mp4Writer::Mp4Writer(Mp4Writer&&) noexcept = default;
Mp4Writer::~Mp4Writer() = default;

Result<Mp4Writer> Mp4Writer::open(const std::filesystem::path& path, const Mp4Settings& s) {
    if (s.input_width == 0 || s.input_height == 0 || s.output_width < 2 || s.output_height < 2 ||
        s.output_width % 2 || s.output_height % 2 || s.fps == 0 || s.input_width > 16384 ||
        s.input_height > 16384 || s.output_width > 16384 || s.output_height > 16384)
        return fail(fmt::format("a {} × {} picture can't be encoded", s.input_width, s.input_height));

    // The encoders' chatter would fill the log; their errors still reach it.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    Mp4Writer w;
    w.m_settings = s;
    AVFormatContext* raw = nullptr;
    if (auto ok = check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()),
                        "couldn't create the video file");
        !ok)
        return fail(ok.error());
    w.m_out.reset(raw);
    if (auto ok = w.open_video(s); !ok)
        return fail(ok.error());
    if (s.audio) {
        auto sound = AacEncoder::add_to(w.m_out.get());
        if (!sound)
            return fail(sound.error());
        w.m_sound.emplace(std::move(*sound));
    }
    if (auto ok =
            check(avio_open(&w.m_out->pb, path.c_str(), AVIO_FLAG_WRITE), "couldn't create the video file");
        !ok)
        return fail(ok.error());

    // A fragment starts at each key frame, one a second, and is flushed as soon as the next
    // one comes, so a killed process leaves a file that plays up to about a second before its
    // end.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    // The AAC encoder starts 1024 samples early; shifting every stream to hide that would move the
    // pictures (the sound leaves its first 1024 out instead, see aac_encoder.hpp).
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    auto started = start_mp4(w.m_out.get(), &options);
    av_dict_free(&options);
    if (!started)
        return fail(fmt::format("couldn't start the video file: {}", started.error()));
    w.m_started = *started;
    w.m_queue = std::make_unique<VideoQueue>(w.m_out.get(), w.m_video.get(), w.m_video_stream,
                                             w.m_hw_frames.get(), s.picture_taken);
    if (!w.m_queue->packet)
        return fail("out of memory for the video encoder");
    w.m_conversion->queue = w.m_queue.get();
    try {
        w.m_queue->thread = start_thread("video-encoder", [queue = w.m_queue.get()] { queue->run(); });
        if (s.convert_behind)
            w.m_conversion->thread =
                start_thread("video-convert", [conversion = w.m_conversion.get()] { conversion->run(); });
    } catch (const std::system_error&) {
        return fail("couldn't start the video encoder");
    }
    return w;
}

Result<void> Mp4Writer::open_video(const Mp4Settings& s) {
    const char* name = video_encoder_name(s);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return fail(fmt::format("the {} encoder isn't available", name));
    bool global_header = m_out->oformat->flags & AVFMT_GLOBALHEADER;

    AVPixelFormat picture_format = AV_PIX_FMT_YUV420P;
    if (s.vaapi_device) {
        AVBufferRef* device = nullptr;
        if (auto ok = check(
                av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, s.vaapi_device->c_str(), nullptr, 0),
                "couldn't open the graphics card's encoder");
            !ok)
            return fail(ok.error());
        BufferRefPtr device_ref(device);
        m_hw_frames.reset(av_hwframe_ctx_alloc(device));
        if (!m_hw_frames)
            return fail("out of memory for the video encoder");
        auto* frames = reinterpret_cast<AVHWFramesContext*>(m_hw_frames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = static_cast<int>(s.output_width);
        frames->height = static_cast<int>(s.output_height);
        frames->initial_pool_size = 16;
        if (auto ok =
                check(av_hwframe_ctx_init(m_hw_frames.get()), "couldn't prepare the graphics card's encoder");
            !ok)
            return fail(ok.error());
        picture_format = AV_PIX_FMT_NV12;
    }

    // Constant bitrate first; an encoder that refuses it runs on its own rate control.
    int rc = 0;
    for (bool constant_rate : {true, false}) {
        AVDictionary* options = nullptr;
        m_video = video_context(codec, s, global_header, m_hw_frames.get(), constant_rate, &options);
        if (!m_video) {
            av_dict_free(&options);
            return fail("out of memory for the video encoder");
        }
        rc = avcodec_open2(m_video.get(), codec, &options);
        av_dict_free(&options);
        if (rc >= 0)
            break;
    }
    if (auto ok = check(rc, "couldn't open the video encoder"); !ok)
        return fail(ok.error());

    m_video_stream = avformat_new_stream(m_out.get(), nullptr);
    if (!m_video_stream)
        return fail("out of memory for the video encoder");
    m_video_stream->time_base = media_time_base;
    if (auto ok = check(avcodec_parameters_from_context(m_video_stream->codecpar, m_video.get()),
                        "couldn't set up the video stream");
        !ok)
        return fail(ok.error());
    if (s.hevc)
        m_video_stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1'); // what most players expect in MP4

    // BGRx in, BT.709 limited range out. At the same size into planar 4:2:0 in one pass of our
    // own; else the scaler, which also takes the picture to the output size and works in slices
    // on threads of its own, so a picture is converted in a fraction of the time one thread takes.
    m_conversion = std::make_unique<Conversion>(s.output_height);
    m_conversion->direct = s.input_width == s.output_width && s.input_height == s.output_height &&
                           picture_format == AV_PIX_FMT_YUV420P;
    if (!m_conversion->direct) {
        SwsPtr& scaler = m_conversion->scaler;
        scaler.reset(sws_alloc_context());
        if (!scaler)
            return fail("couldn't set up the colour conversion");
        SwsContext* sws = scaler.get();
        av_opt_set_int(sws, "srcw", s.input_width, 0);
        av_opt_set_int(sws, "srch", s.input_height, 0);
        av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(sws, "dstw", s.output_width, 0);
        av_opt_set_int(sws, "dsth", s.output_height, 0);
        av_opt_set_int(sws, "dst_format", picture_format, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(sws, "threads", conversion_threads(), 0);
        if (sws_init_context(sws, nullptr, nullptr) < 0)
            return fail("couldn't set up the colour conversion");
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
    m_frame_format = picture_format;
    return {};
}

Result<FramePtr> Mp4Writer::new_frame() const {
    FramePtr picture(av_frame_alloc());
    if (!picture)
        return fail("out of memory for the video encoder");
    picture->format = m_frame_format;
    picture->width = static_cast<int>(m_settings.output_width);
    picture->height = static_cast<int>(m_settings.output_height);
    const ColourTags colours = m_settings.colours.value_or(ColourTags{});
    picture->color_primaries = static_cast<AVColorPrimaries>(colours.primaries);
    picture->color_trc = static_cast<AVColorTransferCharacteristic>(colours.transfer);
    picture->colorspace = static_cast<AVColorSpace>(colours.matrix);
    picture->color_range = static_cast<AVColorRange>(colours.range);
    if (auto ok = check(av_frame_get_buffer(picture.get(), 0), "out of memory for the video encoder"); !ok)
        return fail(ok.error());
    return picture;
}

Result<FramePtr> Mp4Writer::start_picture(std::int64_t time_100ns, std::int64_t& duration_100ns,
                                          bool want_frame) {
    if (m_finished)
        return fail("the video file is already finished");
    if (time_100ns < 0 || (m_last_time_100ns && time_100ns <= *m_last_time_100ns))
        return fail("video pictures must come in time order");
    m_last_time_100ns = time_100ns;
    if (duration_100ns <= 0)
        duration_100ns = units_per_second / m_settings.fps;

    // A picture to convert into: one the encoder is done with, else a new one while few wait.
    FramePtr converted;
    {
        std::unique_lock hold(m_queue->lock);
        m_queue->changed.wait(hold, [&] { return m_queue->error || !m_queue->full(time_100ns); });
        if (auto ok = m_queue->result(); !ok)
            return fail(ok.error());
        if (!want_frame)
            return FramePtr{};
        // One whose buffers nothing else holds: the kept picture's own (the latest) is still the
        // base of this one, and its buffers come free once it is kept no more.
        auto& spare = m_queue->spare;
        auto free = std::find_if(spare.begin(), spare.end(),
                                 [](const FramePtr& f) { return av_frame_is_writable(f.get()) != 0; });
        if (free != spare.end()) {
            converted = std::move(*free);
            spare.erase(free);
        }
    }
    if (!converted)
        return new_frame();
    return converted;
}

bool Mp4Writer::key_at(std::int64_t time_100ns) {
    if (time_100ns < m_next_key_100ns)
        return false;
    m_next_key_100ns = (time_100ns / units_per_second + 1) * units_per_second;
    return true;
}

Result<void> Mp4Writer::Conversion::convert(const PixelView& frame, AVFrame* converted,
                                            const ChangedRows* rows) {
    if (direct) {
        const YuvPlanes planes{converted->data[0],     converted->data[1],     converted->data[2],
                               converted->linesize[0], converted->linesize[1], converted->linesize[2]};
        const auto stride = static_cast<std::ptrdiff_t>(frame.stride_bytes);
        const auto width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
        if (!rows) {
            bgrx_to_yuv420(frame.data, stride, width, 0, height, planes);
            return {};
        }
        if (auto ok = check(av_frame_copy(converted, last.get()), "couldn't convert the picture's colours");
            !ok)
            return ok;
        // Whole pairs of rows, as each chroma row is made from two.
        const ChangedRows wanted = rows_to_convert(*rows, 0, 2, height);
        for (const auto& span : wanted.spans())
            bgrx_to_yuv420(frame.data, stride, width, static_cast<int>(span.top),
                           static_cast<int>(span.bottom), planes);
        return {};
    }
    FramePtr source(av_frame_alloc());
    if (!source)
        return fail("out of memory for the video encoder");
    source->format = AV_PIX_FMT_BGR0;
    source->width = static_cast<int>(frame.width);
    source->height = static_cast<int>(frame.height);
    source->data[0] = const_cast<std::uint8_t*>(frame.data); // only read
    source->linesize[0] = static_cast<int>(frame.stride_bytes);
    // A buffer that only points at the caller's picture: the scaler refers to the frames it is
    // given, and would copy a picture that has no buffer first.
    source->buf[0] = av_buffer_create(
        source->data[0], frame.stride_bytes * frame.height, [](void*, std::uint8_t*) {}, nullptr,
        AV_BUFFER_FLAG_READONLY);
    if (!source->buf[0])
        return fail("out of memory for the video encoder");
    if (!rows)
        return check(sws_scale_frame(scaler.get(), converted, source.get()),
                     "couldn't convert the picture's colours");
    if (auto ok = check(av_frame_copy(converted, last.get()), "couldn't convert the picture's colours"); !ok)
        return ok;
    // The scaler works out each output row from the whole input, as a whole conversion does, so
    // the rows asked for come out exactly as they would there. A chroma row is filtered from the
    // luma rows around it: a few rows beyond each change are converted too.
    constexpr std::int64_t reach = 8;
    const auto height = static_cast<std::int64_t>(output_height);
    const auto align = static_cast<std::int64_t>(std::max(1u, sws_receive_slice_alignment(scaler.get())));
    SwsContext* sws = scaler.get();
    if (auto ok =
            check(sws_frame_start(sws, converted, source.get()), "couldn't convert the picture's colours");
        !ok)
        return ok;
    int rc = sws_send_slice(sws, 0, frame.height);
    const ChangedRows wanted = rows_to_convert(*rows, reach, align, height);
    for (const auto& span : wanted.spans()) {
        if (rc < 0)
            break;
        rc = sws_receive_slice(sws, static_cast<unsigned>(span.top),
                               static_cast<unsigned>(span.bottom - span.top));
    }
    sws_frame_end(sws);
    return check(rc, "couldn't convert the picture's colours");
}

Result<void> Mp4Writer::write_video(const PixelView& frame, std::int64_t time_100ns,
                                    std::int64_t duration_100ns) {
    return update_video(frame, ChangedRows::every(), time_100ns, duration_100ns);
}

Result<void> Mp4Writer::update_video(const PixelView& frame, const ChangedRows& changed,
                                     std::int64_t time_100ns, std::int64_t duration_100ns) {
    if (!frame.data || frame.width != m_settings.input_width || frame.height != m_settings.input_height ||
        frame.stride_bytes < frame.width * 4)
        return fail("the picture doesn't have the size the video was started with");
    // The picture before is converted first: this one may be made from it.
    if (auto ok = m_conversion->settle(); !ok)
        return ok;
    const bool scaled = m_settings.input_width != m_settings.output_width ||
                        m_settings.input_height != m_settings.output_height;
    const FramePtr& last = m_conversion->last;
    const bool whole = changed.every_row() || scaled || !last;
    if (!whole && changed.none()) {
        if (auto ok = start_picture(time_100ns, duration_100ns, false); !ok)
            return fail(ok.error());
        FramePtr again(av_frame_clone(last.get()));
        if (!again)
            return fail("out of memory for the video encoder");
        m_queue->push(std::move(again), time_100ns, duration_100ns, key_at(time_100ns));
        return {};
    }
    auto converted = start_picture(time_100ns, duration_100ns);
    if (!converted)
        return fail(converted.error());
    return m_conversion->take({frame, whole ? ChangedRows::every() : changed, std::move(*converted),
                               time_100ns, duration_100ns, key_at(time_100ns)});
}

Result<void> Mp4Writer::settle() {
    return m_conversion->settle();
}

Result<void> Mp4Writer::repeat_video(const PixelView& frame, std::int64_t time_100ns,
                                     std::int64_t duration_100ns) {
    return update_video(frame, ChangedRows{}, time_100ns, duration_100ns);
}

Result<void> Mp4Writer::write_video(const Yuv420View& picture, std::int64_t time_100ns,
                                    std::int64_t duration_100ns) {
    if (!picture.planes[0] || !picture.planes[1] || !picture.planes[2] ||
        picture.width != m_settings.output_width || picture.height != m_settings.output_height)
        return fail("the picture doesn't have the size the video was started with");
    if (auto ok = m_conversion->settle(); !ok)
        return ok;
    auto converted = start_picture(time_100ns, duration_100ns);
    if (!converted)
        return fail(converted.error());
    m_conversion->last.reset();
    AVFrame* out = converted->get();
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    if (m_frame_format == AV_PIX_FMT_YUV420P) {
        // Already the encoder's format: a plain copy, no conversion.
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
            av_image_copy_plane(out->data[p], out->linesize[p], picture.planes[p],
                                static_cast<int>(picture.strides[p]), pw, ph);
        }
    } else {
        m_yuv_scaler.reset(sws_getCachedContext(m_yuv_scaler.release(), w, h, AV_PIX_FMT_YUV420P, w, h,
                                                static_cast<AVPixelFormat>(m_frame_format), SWS_BILINEAR,
                                                nullptr, nullptr, nullptr));
        if (!m_yuv_scaler)
            return fail("couldn't set up the colour conversion");
        const std::uint8_t* planes[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
        const int strides[4] = {static_cast<int>(picture.strides[0]), static_cast<int>(picture.strides[1]),
                                static_cast<int>(picture.strides[2]), 0};
        if (auto ok = check(sws_scale(m_yuv_scaler.get(), planes, strides, 0, h, out->data, out->linesize),
                            "couldn't convert the picture's colours");
            !ok)
            return ok;
    }
    m_queue->push(std::move(*converted), time_100ns, duration_100ns, key_at(time_100ns));
    return {};
}

Result<void> Mp4Writer::write_audio(std::span<const std::uint8_t> pcm) {
    if (m_finished)
        return fail("the video file is already finished");
    if (!m_sound)
        return {};
    return m_sound->write(pcm, m_queue->mux);
}

Result<void> Mp4Writer::finish() {
    if (m_finished)
        return fail("the video file is already finished");
    m_finished = true;
    if (auto ok = m_conversion->settle(); !ok)
        return ok;
    if (m_sound) {
        if (auto ok = m_sound->finish(m_queue->mux); !ok)
            return ok;
    }
    // The pictures still waiting are encoded, then the encoder gives up what it held back.
    m_queue->stop();
    if (auto ok = m_queue->result(); !ok)
        return ok;
    if (auto ok = m_queue->encode(nullptr, 0); !ok)
        return ok;
    // The trailer, and the length written into the header for players that read only that.
    if (auto ok = finish_mp4(m_out.get(), m_started); !ok)
        return fail(fmt::format("couldn't finish the video file: {}", ok.error()));
    return {};
}

} // namespace vexlo::platform::media
