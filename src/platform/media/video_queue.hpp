#pragma once
// The video encoding thread of an Mp4Writer and the converted pictures waiting for it, a few and
// at most about half a second behind. The muxer's lock is shared with the sound.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/media/av_handles.hpp"

namespace vexlo::platform::media {

// Converted pictures wait here for the encoding thread.
struct VideoQueue {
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

    // `packet` is none when there was no memory for it.
    VideoQueue(AVFormatContext* out_, AVCodecContext* codec_, AVStream* stream_, AVBufferRef* hw_frames_,
               std::function<void()> taken_);
    ~VideoQueue() { stop(); }

    // Hands a converted picture to the encoding thread.
    void push(FramePtr picture, std::int64_t time_100ns, std::int64_t duration_100ns, bool key);

    // Ends the thread once every waiting picture is encoded.
    void stop();

    // The first encoding error, if any. Lock held.
    Result<void> result() const;

    // Whether a picture at `time_100ns` must wait for the encoder to take the waiting ones: too
    // many wait, or they and those inside the encoder go back too far. Inside the encoder they
    // only come out as more go in, so with none waiting the picture never waits. Lock held.
    bool full(std::int64_t time_100ns) const;

    // The encoding thread: encodes the waiting pictures until stop().
    void run();

    // Encodes one picture, or with none flushes the encoder. Encoding thread, or once it has ended.
    Result<void> encode(AVFrame* picture, std::int64_t duration_100ns);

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

} // namespace vexlo::platform::media
