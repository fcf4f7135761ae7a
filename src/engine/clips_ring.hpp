#pragma once
// The clips ring inside a running session: segment rotation and trimming, the sound kept in
// memory, and clip requests served by a "clip-writer" thread. The functions taking a
// SessionState run with the session lock held; see clips.hpp for the outside view.
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/session.hpp"

namespace vexlo::engine {

// Makes the session's own segment folder in `options.folder` (after sweeping the folders of
// processes that are gone) and sets the state up for clips mode.
[[nodiscard]] Result<void> open_clips_ring(SessionState& state, const ClipsOptions& options, Instant number);

// Appends mixed sound to the ring, dropping the oldest beyond its capacity.
void keep_sound(ClipsRing& ring, std::span<const std::uint8_t> pcm);

// Hands a pending request to a clip writer once the segments before it are finished and the
// sound has reached it; answers at once when nothing overlaps the window.
void serve_clip_request(SessionState& state);

// Cuts a new segment when one is due, and trims the oldest ones beyond the window. `hold` holds
// the session lock and is let go while a segment file is opened or finished.
void rotate_segments(SharedSession& shared, std::unique_lock<std::timed_mutex>& hold, Instant now);

// A clip up to the media time of `now`, written to `path`; answered at once when it can't be
// done.
ClipWait ask_for_clip(SessionState& state, std::filesystem::path path, Instant now);

// What a finished clips session leaves to delete once no clip writer reads its segments.
struct SegmentFolder {
    std::vector<std::filesystem::path> files;
    std::filesystem::path folder;                   // empty: none of its own
    std::shared_ptr<std::atomic<bool>> writer_busy; // none: no writer
};
// Waits for a running writer (no lock held), then removes the files and the folder. Errors are
// ignored.
void remove_segment_folder(const SegmentFolder& leftovers);

} // namespace vexlo::engine
