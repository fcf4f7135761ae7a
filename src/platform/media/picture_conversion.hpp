#pragma once
// The colour conversion of an Mp4Writer's BGRx pictures into the encoder's format, whole or only
// the rows that changed, at once or on a thread of its own.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/pixels.hpp"
#include "base/result.hpp"
#include "base/rows.hpp"
#include "platform/media/av_handles.hpp"
#include "platform/media/mp4_writer.hpp"
#include "platform/media/video_queue.hpp"

namespace vexlo::platform::media {

// The colour conversion of BGRx pictures. A writer opened with `convert_behind` converts on a
// thread of its own: the caller hands a picture over and goes on (capturing the next one), and
// its next call first waits for that conversion.
struct PictureConversion {
    // A picture to convert and queue for the encoder.
    struct Job {
        PixelView frame;
        ChangedRows rows; // of the input picture; every row converts the whole picture
        FramePtr converted;
        std::int64_t time_100ns = 0;
        std::int64_t duration_100ns = 0;
        bool key = false;
    };

    // Set up for `s`'s sizes, into pictures of `picture_format` (an AVPixelFormat).
    [[nodiscard]] static Result<std::unique_ptr<PictureConversion>> make(const Mp4Settings& s,
                                                                         int picture_format);
    explicit PictureConversion(std::uint32_t output_height_) : output_height(output_height_) {}
    ~PictureConversion();

    // Converts and queues the picture: at once, or on the thread when there is one.
    Result<void> take(Job job);

    // Waits until the picture handed over last is converted (and no longer read); its error, if
    // any, and every one after.
    Result<void> settle();

    // The thread of a writer opened with `convert_behind`: converts what is handed over until the
    // conversion goes.
    void run();

    // Converts the job's picture and hands it to the queue.
    Result<void> run_job(Job& job);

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

} // namespace vexlo::platform::media
