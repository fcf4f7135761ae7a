/*
 * Encodes pictures, and sound when asked for, into a fragmented MP4 as they arrive. A picture
 * passes the size and time checks, waits until the queue has space, gets a frame, is brought into
 * the encoder's format (by PictureConversion, or here for planar 4:2:0 input) and goes to
 * VideoQueue, which has its own thread. Sound goes from the caller to AacEncoder; both sides share
 * one muxer, guarded by the queue's mux. The stages depend on each other, so open builds them and
 * finish drains them in a fixed order, and after finish has been called no more input is accepted.
 */
#include "platform/media/mp4_writer.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "base/thread.hpp"
#include "platform/media/aac_encoder.hpp"
#include "platform/media/ffmpeg.hpp"
#include "platform/media/mp4_output.hpp"
#include "platform/media/picture_conversion.hpp"
#include "platform/media/video_encoder.hpp"
#include "platform/media/video_queue.hpp"

namespace vexlo::platform::media {

// The header spells FFmpeg's numbers without its headers.
static_assert(ColourTags{} ==
              ColourTags{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG});

Mp4Writer::Mp4Writer(Mp4Writer&&) noexcept = default;
Mp4Writer::~Mp4Writer() = default;

Result<Mp4Writer> Mp4Writer::open(const std::filesystem::path& path, const Mp4Settings& s) {
    // Output sides must be even because 4:2:0 chroma has half the width and half the height of the
    // picture.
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
    VEXLO_TRY(check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()),
                    "couldn't create the video file"));
    w.m_out.reset(raw);
    // Streams have to exist before start_mp4: the header describes them, and the room kept for the
    // length grows with their number. Video alone takes 8 + 20 + 12 * 3 = 64 bytes, video with
    // sound 8 + 20 + 12 * 5 = 88.
    VEXLO_TRY(w.open_video(s));
    if (s.audio) {
        auto sound = AacEncoder::add_to(w.m_out.get());
        if (!sound)
            return fail(sound.error());
        w.m_sound.emplace(std::move(*sound));
    }
    VEXLO_TRY(
        check(avio_open(&w.m_out->pb, path.c_str(), AVIO_FLAG_WRITE), "couldn't create the video file"));

    // A fragment starts at each key frame, one a second, and is flushed as soon as the next
    // one comes, so a killed process leaves a file that plays up to about a second before its
    // end.
    AVDictionary* options = nullptr;
    // start_mp4 looks for empty_moov in this string to decide whether to keep room for the length;
    // without it finish would find no room and leave the header as it is.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    // The AAC encoder starts 1024 samples early; shifting every stream to hide that would move the
    // pictures (the sound leaves its first 1024 out instead, see aac_encoder.hpp).
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    auto started = start_mp4(w.m_out.get(), &options);
    // Freed before the result is looked at, so the failing path releases it too.
    av_dict_free(&options);
    if (!started)
        return fail(fmt::format("couldn't start the video file: {}", started.error()));
    // Holds the device and inode of the file, by which finish_mp4 later makes sure that the path
    // still leads to this file before it changes the header.
    w.m_started = *started;
    w.m_queue = std::make_unique<VideoQueue>(w.m_out.get(), w.m_video.get(), w.m_video_stream,
                                             w.m_hw_frames.get(), s.picture_taken);
    if (!w.m_queue->packet)
        return fail("out of memory for the video encoder");
    // Has to be set before the threads start, since converted pictures are handed on through this
    // pointer.
    w.m_conversion->queue = w.m_queue.get();
    try {
        // The threads get pointers to the heap objects, not to w: w is moved out on return, while
        // the queue and the conversion stay at their addresses.
        w.m_queue->thread = start_thread("video-encoder", [queue = w.m_queue.get()] { queue->run(); });
        if (s.convert_behind)
            w.m_conversion->thread =
                start_thread("video-convert", [conversion = w.m_conversion.get()] { conversion->run(); });
    } catch (const std::system_error&) {
        return fail("couldn't start the video encoder");
    }
    return w;
}

// The encoder is opened first because it decides the picture format; the conversion, new_frame and
// the 4:2:0 path of write_video all follow that choice.
Result<void> Mp4Writer::open_video(const Mp4Settings& s) {
    VideoEncoder video = VEXLO_TRY(open_video_encoder(m_out.get(), s));
    m_video = std::move(video.codec);
    m_video_stream = video.stream;
    m_hw_frames = std::move(video.hw_frames);
    m_conversion = VEXLO_TRY(PictureConversion::make(s, video.picture_format));
    m_frame_format = video.picture_format;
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
    // Format, width and height must be set by now, as FFmpeg sizes the buffers from them; 0 lets
    // it choose the alignment.
    VEXLO_TRY(check(av_frame_get_buffer(picture.get(), 0), "out of memory for the video encoder"));
    return picture;
}

// The common gate for every picture. It checks the order, fills in a missing duration and blocks
// the caller while the queue is full. With want_frame false it does all that but returns an empty
// pointer, for a caller that brings its own frame.
Result<FramePtr> Mp4Writer::start_picture(std::int64_t time_100ns, std::int64_t& duration_100ns,
                                          bool want_frame) {
    if (m_finished)
        return fail("the video file is already finished");
    if (time_100ns < 0 || (m_last_time_100ns && time_100ns <= *m_last_time_100ns))
        return fail("video pictures must come in time order");
    // Recorded before the wait, so a picture that fails later has still used up its time and the
    // next one must be later.
    m_last_time_100ns = time_100ns;
    // One frame's length stands in for a missing duration: at 30 fps, 10,000,000 / 30 = 333,333
    // units.
    if (duration_100ns <= 0)
        duration_100ns = units_per_second / m_settings.fps;

    // A picture to convert into: one the encoder is done with, else a new one while few wait.
    FramePtr converted;
    {
        std::unique_lock hold(m_queue->lock);
        // An error ends the wait as well; otherwise a failed encoder that no longer empties the
        // queue would block the caller for good.
        m_queue->changed.wait(hold, [&] { return m_queue->error || !m_queue->full(time_100ns); });
        VEXLO_TRY(m_queue->result());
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
    // Reached with the lock released, so allocating a frame doesn't hold up the encoder thread.
    if (!converted)
        return new_frame();
    return converted;
}

// Tells whether this picture must be a key frame, and moves the mark on, so call it once per
// picture. Marks lie on whole seconds, not one second after the last key: a key at 2.4 s sets the
// mark to 3 s, a picture at 2.9 s is refused, and one at 5.2 s is a key and sets 6 s.
bool Mp4Writer::key_at(std::int64_t time_100ns) {
    if (time_100ns < m_next_key_100ns)
        return false;
    m_next_key_100ns = (time_100ns / units_per_second + 1) * units_per_second;
    return true;
}

Result<void> Mp4Writer::write_video(const PixelView& frame, std::int64_t time_100ns,
                                    std::int64_t duration_100ns) {
    return update_video(frame, ChangedRows::every(), time_100ns, duration_100ns);
}

// Takes one of three ways: an unchanged picture reuses the last converted frame, a partly changed
// one converts just its changed rows, and anything else is converted whole.
Result<void> Mp4Writer::update_video(const PixelView& frame, const ChangedRows& changed,
                                     std::int64_t time_100ns, std::int64_t duration_100ns) {
    if (!frame.data || frame.width != m_settings.input_width || frame.height != m_settings.input_height ||
        frame.stride_bytes < frame.width * 4)
        return fail("the picture doesn't have the size the video was started with");
    // The picture before is converted first: this one may be made from it.
    VEXLO_TRY(m_conversion->settle());
    // With scaling, input rows don't match output rows one to one, so a list of changed rows can't
    // be used.
    const bool scaled = m_settings.input_width != m_settings.output_width ||
                        m_settings.input_height != m_settings.output_height;
    const FramePtr& last = m_conversion->last;
    const bool whole = changed.every_row() || scaled || !last;
    if (!whole && changed.none()) {
        VEXLO_TRY(start_picture(time_100ns, duration_100ns, false));
        // The clone shares the pixel buffers instead of copying them. While it waits, the extra
        // reference keeps av_frame_is_writable false, so start_picture won't hand those buffers
        // out to be overwritten.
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

// The pixels are still needed: with scaling, or when no converted picture is kept, update_video
// converts the whole frame again.
Result<void> Mp4Writer::repeat_video(const PixelView& frame, std::int64_t time_100ns,
                                     std::int64_t duration_100ns) {
    return update_video(frame, ChangedRows{}, time_100ns, duration_100ns);
}

// Takes pictures already in 4:2:0 and at the output size; nothing is scaled here.
Result<void> Mp4Writer::write_video(const Yuv420View& picture, std::int64_t time_100ns,
                                    std::int64_t duration_100ns) {
    if (!picture.planes[0] || !picture.planes[1] || !picture.planes[2] ||
        picture.width != m_settings.output_width || picture.height != m_settings.output_height)
        return fail("the picture doesn't have the size the video was started with");
    // An earlier picture may still be in conversion and has to reach the queue before this one.
    VEXLO_TRY(m_conversion->settle());
    auto converted = start_picture(time_100ns, duration_100ns);
    if (!converted)
        return fail(converted.error());
    // The kept picture is no longer the latest one, so it can't serve as a base; the next
    // update_video finds none and converts every row.
    m_conversion->last.reset();
    AVFrame* out = converted->get();
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    if (m_frame_format == AV_PIX_FMT_YUV420P) {
        // Already the encoder's format: a plain copy, no conversion.
        for (int p = 0; p < 3; ++p) {
            // Chroma planes are half size: a 1920 × 1080 picture copies 1920 × 1080, then 960 ×
            // 540 twice.
            const int pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
            av_image_copy_plane(out->data[p], out->linesize[p], picture.planes[p],
                                static_cast<int>(picture.strides[p]), pw, ph);
        }
    } else {
        // FFmpeg returns the old context if the settings match, or frees it and makes a new one.
        // Ownership is therefore released to the call first, and whatever comes back is owned
        // again.
        m_yuv_scaler.reset(sws_getCachedContext(m_yuv_scaler.release(), w, h, AV_PIX_FMT_YUV420P, w, h,
                                                static_cast<AVPixelFormat>(m_frame_format), SWS_BILINEAR,
                                                nullptr, nullptr, nullptr));
        if (!m_yuv_scaler)
            return fail("couldn't set up the colour conversion");
        const std::uint8_t* planes[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
        const int strides[4] = {static_cast<int>(picture.strides[0]), static_cast<int>(picture.strides[1]),
                                static_cast<int>(picture.strides[2]), 0};
        VEXLO_TRY(check(sws_scale(m_yuv_scaler.get(), planes, strides, 0, h, out->data, out->linesize),
                        "couldn't convert the picture's colours"));
    }
    m_queue->push(std::move(*converted), time_100ns, duration_100ns, key_at(time_100ns));
    return {};
}

Result<void> Mp4Writer::write_audio(std::span<const std::uint8_t> pcm) {
    if (m_finished)
        return fail("the video file is already finished");
    // A file opened without sound accepts the samples and drops them, reporting success.
    if (!m_sound)
        return {};
    return m_sound->write(pcm, m_queue->mux);
}

Result<void> Mp4Writer::finish() {
    if (m_finished)
        return fail("the video file is already finished");
    // Set before any work, so a finish that fails can't be tried again.
    m_finished = true;
    // Must come before the queue stops, because the last conversion still pushes its picture
    // there.
    VEXLO_TRY(m_conversion->settle());
    if (m_sound) {
        VEXLO_TRY(m_sound->finish(m_queue->mux));
    }
    // The pictures still waiting are encoded, then the encoder gives up what it held back.
    m_queue->stop();
    // Brings up an error from the encoder thread; in that case neither the drain nor the trailer
    // is attempted.
    VEXLO_TRY(m_queue->result());
    VEXLO_TRY(m_queue->encode(nullptr, 0));
    // The trailer, and the length written into the header for players that read only that.
    if (auto ok = finish_mp4(m_out.get(), m_started); !ok)
        return fail(fmt::format("couldn't finish the video file: {}", ok.error()));
    return {};
}

} // namespace vexlo::platform::media
