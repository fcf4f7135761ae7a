#include "platform/media/video_encoder.hpp"

#include <algorithm>
#include <fmt/format.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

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

Result<VideoEncoder> open_video_encoder(AVFormatContext* out, const Mp4Settings& s) {
    const char* name = video_encoder_name(s);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return fail(fmt::format("the {} encoder isn't available", name));
    bool global_header = out->oformat->flags & AVFMT_GLOBALHEADER;
    VideoEncoder v;

    AVPixelFormat picture_format = AV_PIX_FMT_YUV420P;
    if (s.vaapi_device) {
        AVBufferRef* device = nullptr;
        VEXLO_TRY(check(
            av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, s.vaapi_device->c_str(), nullptr, 0),
            "couldn't open the graphics card's encoder"));
        BufferRefPtr device_ref(device);
        v.hw_frames.reset(av_hwframe_ctx_alloc(device));
        if (!v.hw_frames)
            return fail("out of memory for the video encoder");
        auto* frames = reinterpret_cast<AVHWFramesContext*>(v.hw_frames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = static_cast<int>(s.output_width);
        frames->height = static_cast<int>(s.output_height);
        frames->initial_pool_size = 16;
        VEXLO_TRY(
            check(av_hwframe_ctx_init(v.hw_frames.get()), "couldn't prepare the graphics card's encoder"));
        picture_format = AV_PIX_FMT_NV12;
    }

    // Constant bitrate first; an encoder that refuses it runs on its own rate control.
    int rc = 0;
    for (bool constant_rate : {true, false}) {
        AVDictionary* options = nullptr;
        v.codec = video_context(codec, s, global_header, v.hw_frames.get(), constant_rate, &options);
        if (!v.codec) {
            av_dict_free(&options);
            return fail("out of memory for the video encoder");
        }
        rc = avcodec_open2(v.codec.get(), codec, &options);
        av_dict_free(&options);
        if (rc >= 0)
            break;
    }
    VEXLO_TRY(check(rc, "couldn't open the video encoder"));

    v.stream = avformat_new_stream(out, nullptr);
    if (!v.stream)
        return fail("out of memory for the video encoder");
    v.stream->time_base = media_time_base;
    VEXLO_TRY(check(avcodec_parameters_from_context(v.stream->codecpar, v.codec.get()),
                    "couldn't set up the video stream"));
    if (s.hevc)
        v.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1'); // what most players expect in MP4
    v.picture_format = picture_format;
    return v;
}

} // namespace vexlo::platform::media
