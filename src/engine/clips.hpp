#pragma once
// The clips ring: a capture session in clips mode keeps the picture in a rolling series of
// segment files (one encoder each, cut every 30 s) and the mixed sound in memory, so that the
// last seconds can be saved as a clip at any moment without re-encoding the picture.
//
//     CaptureOptions options{... .clips = ClipsOptions{clips_folder(), 30 * units_per_second}};
//     auto session = start_capture_session(target, std::move(options));
//     ...
//     auto wait = session->request_clip(path, clock_now());   // none: the session stayed busy
//     auto seconds = wait->wait(std::chrono::seconds(60));     // the length, or one sentence
//
// Each session keeps its segments in a folder of its own under the data folder's "clips"
// (mode 0700), named after the process and the session, and removes it when it ends. A new
// session sweeps the folders of processes that no longer run, never those of a live session.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "engine/clock.hpp"
#include "engine/encoder_config.hpp"

namespace vexlo::engine {

inline constexpr std::int64_t segment_length_100ns = 300'000'000; // 30 s

struct ClipsOptions {
    std::filesystem::path folder; // where the session makes its own segment folder
    MediaTime window = 0;         // what a clip keeps: clipSeconds × 10,000,000
    MediaTime segment_length = segment_length_100ns;
};

// <data folder>/clips, created with mode 0700 (the data folder too when missing).
[[nodiscard]] Result<std::filesystem::path> clips_folder();

// Removes the segment folders in `folder` of processes that no longer run. Errors are ignored.
void sweep_segment_folders(const std::filesystem::path& folder);

inline constexpr const char* clips_stopped_error = "Clips stopped before the clip was saved.";
inline constexpr const char* clips_not_on_error = "Clips aren't on.";
inline constexpr const char* clip_busy_error = "A clip is still being saved.";
inline constexpr const char* nothing_kept_error = "Nothing has been kept yet.";

namespace detail {
struct ClipReplyState {
    std::mutex lock; // guards what follows
    std::condition_variable changed;
    std::optional<Result<double>> answer;
    bool writing = false;  // a writer has taken the request
    bool given_up = false; // the requester stopped waiting before any writer took it
    bool closed = false;   // the sender is gone
};
} // namespace detail

// The session's end of a clip request: answered once. Dropped unanswered, it tells the
// requester that the clip won't come.
class ClipReplySender {
  public:
    ClipReplySender() = default;
    explicit ClipReplySender(std::shared_ptr<detail::ClipReplyState> state) : m_state(std::move(state)) {}
    ClipReplySender(ClipReplySender&&) noexcept = default;
    ClipReplySender& operator=(ClipReplySender&& other) noexcept;
    ~ClipReplySender();

    // A writer takes the request; false when the requester has stopped waiting (then drop it).
    bool start_writing();
    void send(Result<double> answer);

  private:
    void close();
    std::shared_ptr<detail::ClipReplyState> m_state;
};

// The requester's end.
class ClipWait {
  public:
    explicit ClipWait(std::shared_ptr<detail::ClipReplyState> state) : m_state(std::move(state)) {}

    // The clip's length in seconds, or why there is none. Gives up after `limit` only while no
    // writer has taken the request: a writer that has begun is waited for to its end, so the
    // answer is always what happened. Any thread, no lock held.
    Result<double> wait(std::chrono::milliseconds limit);

  private:
    std::shared_ptr<detail::ClipReplyState> m_state;
};

std::pair<ClipReplySender, ClipWait> clip_reply_channel();

} // namespace vexlo::engine
