#include "platform/media/picture_conversion.hpp"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/media/bgrx_to_yuv.hpp"
#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

namespace {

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

} // namespace

Result<std::unique_ptr<PictureConversion>> PictureConversion::make(const Mp4Settings& s, int picture_format) {
    // BGRx in, BT.709 limited range out. At the same size into planar 4:2:0 in one pass of our
    // own; else the scaler, which also takes the picture to the output size and works in slices
    // on threads of its own, so a picture is converted in a fraction of the time one thread takes.
    auto conversion = std::make_unique<PictureConversion>(s.output_height);
    conversion->direct = s.input_width == s.output_width && s.input_height == s.output_height &&
                         picture_format == AV_PIX_FMT_YUV420P;
    if (!conversion->direct) {
        SwsPtr& scaler = conversion->scaler;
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
    return conversion;
}

PictureConversion::~PictureConversion() {
    {
        std::scoped_lock hold(lock);
        closing = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

Result<void> PictureConversion::take(Job job) {
    if (!thread.joinable())
        return run_job(job);
    {
        std::scoped_lock hold(lock);
        handed = std::move(job);
    }
    changed.notify_all();
    return {};
}

Result<void> PictureConversion::settle() {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return !handed; });
    if (error)
        return fail(*error);
    return {};
}

void PictureConversion::run() {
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

Result<void> PictureConversion::run_job(Job& job) {
    VEXLO_TRY(convert(job.frame, job.converted.get(), job.rows.every_row() ? nullptr : &job.rows));
    // Kept for repeats and the next rows: a reference, so a picture taken from the spares to
    // convert into is first given buffers of its own (av_frame_make_writable).
    last.reset(av_frame_clone(job.converted.get()));
    queue->push(std::move(job.converted), job.time_100ns, job.duration_100ns, job.key);
    return {};
}

Result<void> PictureConversion::convert(const PixelView& frame, AVFrame* converted, const ChangedRows* rows) {
    if (direct) {
        const YuvPlanes planes{converted->data[0],     converted->data[1],     converted->data[2],
                               converted->linesize[0], converted->linesize[1], converted->linesize[2]};
        const auto stride = static_cast<std::ptrdiff_t>(frame.stride_bytes);
        const auto width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
        if (!rows) {
            bgrx_to_yuv420(frame.data, stride, width, 0, height, planes);
            return {};
        }
        VEXLO_TRY(check(av_frame_copy(converted, last.get()), "couldn't convert the picture's colours"));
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
    VEXLO_TRY(check(av_frame_copy(converted, last.get()), "couldn't convert the picture's colours"));
    // The scaler works out each output row from the whole input, as a whole conversion does, so
    // the rows asked for come out exactly as they would there. A chroma row is filtered from the
    // luma rows around it: a few rows beyond each change are converted too.
    constexpr std::int64_t reach = 8;
    const auto height = static_cast<std::int64_t>(output_height);
    const auto align = static_cast<std::int64_t>(std::max(1u, sws_receive_slice_alignment(scaler.get())));
    SwsContext* sws = scaler.get();
    VEXLO_TRY(check(sws_frame_start(sws, converted, source.get()), "couldn't convert the picture's colours"));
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

} // namespace vexlo::platform::media
