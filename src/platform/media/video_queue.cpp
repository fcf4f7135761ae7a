/*
 * Encodes converted pictures on a thread of its own and passes the packets on to the muxer. push()
 * appends to `waiting` under the lock; run() takes from the front, encodes with the lock released,
 * then notes the first error and keeps the picture in `spare`. `changed` carries news both ways: a
 * new picture or stop() wakes run(), and a picture taken wakes whoever waits for room. encode()
 * uses the codec and `durations` without the lock, so a flush from another thread must come after
 * stop().
 */
#include "platform/media/video_queue.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "platform/media/ffmpeg.hpp"
#include "platform/media/mp4_output.hpp"

namespace vexlo::platform::media {

VideoQueue::VideoQueue(AVFormatContext* out_, AVCodecContext* codec_, AVStream* stream_,
                       AVBufferRef* hw_frames_, std::function<void()> taken_)
    : out(out_), codec(codec_), stream(stream_), hw_frames(hw_frames_), taken(std::move(taken_)),
      packet(av_packet_alloc()) {}

void VideoQueue::push(FramePtr picture, std::int64_t time_100ns, std::int64_t duration_100ns, bool key) {
    // full() and encode() read the time back from the frame, so it is set before the encoding
    // thread can see it.
    picture->pts = time_100ns;
    picture->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    {
        std::scoped_lock hold(lock);
        waiting.push_back({std::move(picture), duration_100ns});
    }
    changed.notify_all();
}

void VideoQueue::stop() {
    {
        std::scoped_lock hold(lock);
        closing = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

Result<void> VideoQueue::result() const {
    if (error)
        return fail(*error);
    return {};
}

bool VideoQueue::full(std::int64_t time_100ns) const {
    if (waiting.size() >= most_waiting)
        return true;
    if (waiting.empty())
        return false;
    std::int64_t oldest = waiting.front().frame->pts;
    if (oldest_inside)
        oldest = std::min(oldest, *oldest_inside);
    // With the oldest at 10,000,000, a picture at 15,000,000 still goes in and one at 15,000,001
    // waits.
    return time_100ns - oldest > most_behind_100ns;
}

void VideoQueue::run() {
    std::unique_lock hold(lock);
    for (;;) {
        // A stop() alone doesn't end the loop: the thread returns only when `waiting` is empty as
        // well.
        changed.wait(hold, [&] { return closing || !waiting.empty(); });
        if (waiting.empty())
            return;
        Waiting next = std::move(waiting.front());
        waiting.pop_front();
        // Set before the lock is released: this picture has left `waiting`, and full() must still
        // count it.
        if (!oldest_inside)
            oldest_inside = next.frame->pts;
        bool failed = error.has_value();
        hold.unlock();
        changed.notify_all();
        Result<void> done;
        // After an error pictures are still taken but no longer encoded, so a writer waiting for
        // room isn't stuck.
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

Result<void> VideoQueue::encode(AVFrame* picture, std::int64_t duration_100ns) {
    AVFrame* frame = picture;
    FramePtr uploaded;
    if (picture) {
        durations.emplace_back(picture->pts, duration_100ns);
        if (hw_frames) {
            uploaded.reset(av_frame_alloc());
            if (!uploaded)
                return fail("out of memory for the video encoder");
            VEXLO_TRY(check(av_hwframe_get_buffer(hw_frames, uploaded.get(), 0),
                            "the graphics card's encoder has no room for the picture"));
            VEXLO_TRY(check(av_hwframe_transfer_data(uploaded.get(), picture, 0),
                            "couldn't hand the picture to the graphics card"));
            // The transfer copies only the pixels; the time and the key frame request come with
            // the properties.
            av_frame_copy_props(uploaded.get(), picture);
            frame = uploaded.get();
        }
    }
    VEXLO_TRY(check(avcodec_send_frame(codec, frame), "couldn't encode the video"));
    return write_ready_packets(out, codec, stream, packet.get(), mux, &durations);
}

} // namespace vexlo::platform::media
