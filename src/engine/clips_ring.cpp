/*
 * Keeps the last stretch of a session as short video segments on disk and sound in memory, and
 * saves clips from them. ask_for_clip only records a request; rotate_segments then cuts the
 * current segment so that its file can be completed, and serve_clip_request picks the segments and
 * sound and hands them to a writer thread. Media time ties the parts together: segments, requests
 * and the sound's frame numbers all count from the same clock. The writer_busy flag keeps segment
 * files from being deleted while a clip is being made.
 */
#include "engine/clips_ring.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "engine/pump.hpp"
#include "platform/media/clip_join.hpp"

namespace vexlo::engine {

namespace fs = std::filesystem;
using platform::media::ClipPiece;

namespace {

// How long a finished session waits for a clip writer before deleting the segments anyway.
constexpr auto writer_wait_limit = std::chrono::minutes(5);

void remove_segment_file(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// The sound is held as raw bytes, 4 to a frame, so each offset into it is a frame count times 4.
std::size_t sound_frames(const ClipsRing& ring) {
    return ring.sound.size() / 4;
}

// The body of "clip-writer": joins the pieces into `path`'s .part sibling and renames it into
// place, so a failed clip leaves nothing behind.
void write_clip(ClipReplySender reply, const fs::path& path, const std::vector<ClipPiece>& pieces,
                const std::vector<std::uint8_t>& sound, MediaTime c, std::int64_t first_frame,
                const std::shared_ptr<std::atomic<bool>>& busy) {
    lower_this_thread_priority();
    const fs::path part = part_path(path);
    auto seconds = platform::media::join_clip(part, pieces, c, {sound, first_frame});
    if (seconds) {
        std::error_code ec;
        fs::rename(part, path, ec);
        if (ec)
            seconds = fail(fmt::format("Couldn't save the clip: {}", ec.message()));
    }
    if (!seconds)
        remove_segment_file(part);
    // Cleared before the answer goes out, so a requester that asks for another clip as soon as it
    // hears isn't told that one is still being saved.
    busy->store(false);
    reply.send(std::move(seconds));
}

} // namespace

Result<void> open_clips_ring(SessionState& state, const ClipsOptions& options, Instant number) {
    sweep_segment_folders(options.folder);
    ClipsRing ring;
    ring.folder = options.folder / fmt::format("{}-{}", this_process_id(), number);
    VEXLO_TRY(make_private_dir(ring.folder));
    ring.window = options.window;
    ring.segment_length = options.segment_length;
    ring.number = number;
    // Room for one segment more than the window, because a clip's sound is taken from the start of
    // its first segment, which can lie up to about a segment before the window. A 30 s window with
    // 30 s segments holds 60 s.
    ring.sound_capacity_frames = static_cast<std::size_t>(
        audio_frame_at(std::max<MediaTime>(0, options.window + options.segment_length)));
    state.mode = SessionMode::Clips;
    // The ring reaches the state only once its folder exists; a failure above leaves the state as
    // it was.
    state.clips = std::move(ring);
    return {};
}

void keep_sound(ClipsRing& ring, std::span<const std::uint8_t> pcm) {
    ring.sound.insert(ring.sound.end(), pcm.begin(), pcm.end());
    const std::size_t frames = sound_frames(ring);
    // Drops the oldest frames and moves sound_first_frame on by as many, so frame numbers stay
    // absolute. With room for 1000 frames and 900 held from frame 0, adding 300 drops 200 and the
    // ring then starts at frame 200.
    if (frames > ring.sound_capacity_frames) {
        const std::size_t drop = frames - ring.sound_capacity_frames;
        ring.sound.erase(ring.sound.begin(), ring.sound.begin() + static_cast<std::ptrdiff_t>(drop * 4));
        ring.sound_first_frame += static_cast<std::int64_t>(drop);
    }
}

void serve_clip_request(SessionState& state) {
    if (!state.clips || !state.clips->request)
        return;
    ClipsRing& ring = *state.clips;
    const MediaTime c = ring.request->at;
    // Until each segment that starts before c is finished and the sound reaches c, the request
    // stays in the ring and a later call tries again.
    for (const auto& segment : state.segments)
        if (segment.start < c && !segment.finished)
            return; // its file is still being written
    const std::int64_t end_frame = audio_frame_at(std::max<MediaTime>(c, 0));
    const auto held_end = ring.sound_first_frame + static_cast<std::int64_t>(sound_frames(ring));
    if (held_end < end_frame)
        return; // the sound hasn't come that far

    // From here the request is out of the ring, so a return without an answer drops its reply,
    // which tells the requester that the clip won't come.
    ClipRequest request = std::move(*ring.request);
    ring.request.reset();
    const MediaTime window_start = c - ring.window;
    std::vector<ClipPiece> pieces;
    for (const auto& segment : state.segments) {
        const MediaTime end = segment.end.value_or(std::numeric_limits<MediaTime>::max());
        // A piece holds the segment's start, how much to skip at its front, and where to stop, the
        // last two counted from that start. With c at 75 s and a 30 s window, the window opens at
        // 45 s: a segment from 0 to 30 s is left out, one from 30 to 60 s gives skip 15 and stop
        // 30, and one from 60 s gives skip 0 and stop 15.
        if (end > window_start && segment.start < c)
            pieces.push_back({segment.path, segment.start,
                              std::max<MediaTime>(0, window_start - segment.start),
                              std::min(end, c) - segment.start});
    }
    if (pieces.empty()) {
        request.reply.send(fail(nothing_kept_error));
        return;
    }
    const auto clamp = [&](std::int64_t frame) {
        return std::clamp(frame, ring.sound_first_frame, held_end);
    };
    const std::int64_t from = clamp(audio_frame_at(std::max<MediaTime>(pieces.front().start, 0)));
    const std::int64_t to = clamp(end_frame);
    const auto at = [&](std::int64_t frame) {
        return ring.sound.begin() + static_cast<std::ptrdiff_t>((frame - ring.sound_first_frame) * 4);
    };
    // A copy, because keep_sound goes on trimming the ring while the writer works.
    std::vector<std::uint8_t> sound(at(from), at(to));

    if (!request.reply.start_writing())
        return; // the requester stopped waiting
    auto busy = ring.writer_busy;
    // Set before the thread starts, so there is no gap in which rotate_segments could delete a
    // segment the writer is about to read.
    busy->store(true);
    try {
        run_parked("clip-writer", [busy, reply = std::move(request.reply), path = std::move(request.path),
                                   pieces = std::move(pieces), sound = std::move(sound), c, from]() mutable {
            write_clip(std::move(reply), path, pieces, sound, c, from, busy);
        });
    } catch (const std::system_error&) {
        busy->store(false); // the reply went with the thread that never started: the requester hears
    }
}

// Expects the lock held and returns with it held, but lets it go twice on the way, while the new
// encoder opens and while the old one finishes. Whatever was read from the state before either gap
// may have changed after it.
void rotate_segments(SharedSession& shared, std::unique_lock<std::timed_mutex>& hold, Instant now) {
    SessionState& st = shared.state;
    if (st.mode != SessionMode::Clips || !st.clips || st.phase != SessionPhase::Running || !st.ring)
        return;
    const auto mt = media_time(st.clock, now);
    if (!mt)
        return;
    ClipsRing& ring = *st.clips;
    // A pending request forces an early cut. With a segment begun at 60 s and a request at 75 s,
    // only 15 s of 30 have passed, but the clip needs that file finished, so it is cut now.
    const bool due = !st.encoder || st.segments.empty() ||
                     *mt - st.segments.back().start >= ring.segment_length ||
                     (ring.request && st.segments.back().start < ring.request->at);
    if (!due)
        return;

    // Counted up even when the opening fails below, so a file name is never used twice in a
    // session.
    ++ring.counter;
    const fs::path path = ring.folder / fmt::format("seg-{}-{}.mp4", ring.number, ring.counter);
    const auto config = session_encoder_config(st, false);
    const std::uint32_t adapter = st.adapter_index;
    auto beat = encoder_beat(st);
    // Opened without the lock, so pictures keep coming in meanwhile.
    hold.unlock();
    auto opened = open_encoder(path, config, adapter, std::move(beat));
    hold.lock();
    if (!opened) {
        remove_segment_file(path);
        fail_capture(st, fail(opened.error()));
        return;
    }
    // The session may have been paused or stopped while the encoder opened. The new encoder and
    // its file are then dropped, and the old segment is left as it was.
    if (st.phase != SessionPhase::Running) {
        drop_encoder(std::move(*opened));
        remove_segment_file(path);
        return;
    }

    // The old segment's last picture lasts up to the cut; the new one starts with it again.
    const MediaTime cut =
        std::max(media_time(st.clock, now).value_or(0), st.last_written ? *st.last_written + 1 : 0);
    // The cut lies at least one unit past last_written, since pictures may have been written while
    // the lock was free. With now at 300,000,000 and the last picture at 300,500,000, it falls at
    // 300,500,001.
    Result<void> result = extend_last_frame(st, cut);
    std::optional<fs::path> old_path;
    if (!st.segments.empty()) {
        st.segments.back().end = cut;
        old_path = st.segments.back().path;
    }
    st.segments.push_back({std::nullopt, path, cut, false});
    std::optional<Encoder> old = std::move(st.encoder);
    st.encoder = std::move(*opened);
    // Encoder, segment list and segment_base change under one hold of the lock, so no picture
    // meets the new encoder with the old base.
    st.segment_base = cut;
    if (result && st.last_frame)
        result = submit_frame(st, *st.last_frame, cut, now);
    fail_capture(st, result);
    // The old encoder may still be converting a slot the capture draws into meanwhile; an error
    // comes back when it is finished.
    if (old)
        (void)settle_video(*old);

    hold.unlock();
    Result<void> finished;
    if (old)
        finished = finish_encoder(std::move(*old));
    hold.lock();
    // Looked up again by path, because the list may have changed while the lock was free. The
    // finished mark is what serve_clip_request waits for.
    if (old_path)
        for (auto& segment : st.segments)
            if (same_path(segment.path, *old_path))
                segment.finished = true;
    fail_capture(st, finished);

    // A clip being asked for or written needs every segment it may use.
    if (!st.clips || st.clips->request || st.clips->writer_busy->load())
        return;
    // Deletes from the front as long as the oldest segment ends at or before the newest one's
    // start less the window. With the newest starting at 90 s and a 30 s window, a segment ending
    // at 60 s goes and one ending at 61 s stays. The newest itself is always kept.
    while (st.segments.size() > 1) {
        const ClipSegment& oldest = st.segments.front();
        if (!oldest.finished || !oldest.end || st.segments.back().start - st.clips->window < *oldest.end)
            break;
        remove_segment_file(oldest.path);
        st.segments.pop_front();
    }
}

// The refusals are sent into the channel at once, so the caller's wait returns without delay. Only
// one request can be pending, and it is refused as well while a writer is still busy with the one
// before.
ClipWait ask_for_clip(SessionState& state, fs::path path, Instant now) {
    auto [reply, wait] = clip_reply_channel();
    const auto mt = media_time(state.clock, now);
    if (state.mode != SessionMode::Clips || !state.clips || !mt || state.phase == SessionPhase::Stopped)
        reply.send(fail(clips_not_on_error));
    else if (state.clips->request || state.clips->writer_busy->load())
        reply.send(fail(clip_busy_error));
    else if (state.segments.empty())
        reply.send(fail(nothing_kept_error));
    else
        state.clips->request = ClipRequest{std::move(reply), std::move(path), *mt};
    return wait;
}

// Waits for the writer first, since it reads these files, looking every 50 ms until the limit. An
// empty folder path skips the last removal.
void remove_segment_folder(const SegmentFolder& leftovers) {
    const auto until = std::chrono::steady_clock::now() + writer_wait_limit;
    while (leftovers.writer_busy && leftovers.writer_busy->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& file : leftovers.files)
        remove_segment_file(file);
    std::error_code ec;
    if (!leftovers.folder.empty())
        fs::remove_all(leftovers.folder, ec);
}

} // namespace vexlo::engine
