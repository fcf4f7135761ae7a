#pragma once
// Taking in captured pictures: pacing them to the chosen frame rate, cutting the recorded part
// out of the captured one, and the ring of 4 pictures the encoder is fed from. A picture is
// drawn into the next slot and submitted; its slot is only drawn again after three newer
// pictures, so the pending picture (written when the next one arrives) stays intact. The
// encoder converts a written picture while the next is captured, and its slot is not drawn
// again before that is done; so at most the written, the pending, the last and the clean
// picture are in use while the next is drawn.
//
// Everything here runs under the session lock.
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "engine/clock.hpp"
#include "engine/encoder.hpp"
#include "engine/sources.hpp"
#include "platform/x11/capture.hpp"

namespace vexlo::engine {

// One picture of the output size: BGRx, rows top to bottom. Either the buffer's own pixels (no
// padding), or a captured picture used where it lies ("borrowed"), which the capture keeps
// intact until the slot has been drawn again.
struct VideoBuffer {
    std::vector<std::uint8_t> pixels; // own pixels; allocated when first needed (own())
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* borrowed = nullptr;
    std::uint32_t borrowed_stride = 0;
    // The rows that may differ from the ring's drawing before this one.
    ChangedRows changed = ChangedRows::every();

    PixelView view() const {
        if (borrowed)
            return {borrowed, width, height, borrowed_stride};
        return {pixels.data(), width, height, width * 4};
    }
    // The buffer's own pixels, allocated (black) when there are none yet; a borrowed picture
    // is let go, not copied.
    std::uint8_t* own();
};

// Makes `to` an own copy of `from` (which may be `to` itself, to stop borrowing).
void copy_frame(VideoBuffer& to, const VideoBuffer& from);

inline constexpr std::size_t ring_slots = 4;

// Captured pictures are cut into a slot, or borrowed when they fill it. Until something is
// drawn over a picture (click ripples, the cursor highlight), its slot is also the clean
// picture; whoever draws over it first copies it into `clean`.
struct FrameRing {
    std::array<VideoBuffer, ring_slots> slots;
    // Each slot's drawing: a number that changes whenever the slot is taken to be drawn anew,
    // so a slot written again with the same number holds the same picture.
    std::array<std::uint64_t, ring_slots> drawing{};
    std::uint64_t drawings = 0;
    VideoBuffer clean; // empty until overlays need it
    std::uint8_t next_slot = 0;
    // How the drawing before the next was made: a capture's picture put at this place, or
    // something else (marks painted, nothing read). Only a capture's next picture at the same
    // place differs from it in just the rows the capture says.
    struct Placement {
        Rect box;
        std::int64_t x = 0, y = 0;
        bool operator==(const Placement&) const = default;
    };
    std::optional<Placement> last_capture;
};

// A buffer of `width` × `height`; refused when the size is 0 or beyond what a video can hold.
[[nodiscard]] Result<VideoBuffer> create_video_buffer(std::uint32_t width, std::uint32_t height);
[[nodiscard]] Result<FrameRing> create_frame_ring(std::uint32_t width, std::uint32_t height);

// The slot to draw next, with a new drawing number, every row changed; advances the ring.
std::uint8_t take_slot(FrameRing& ring);

// The rows that may differ between drawing `from` and drawing `to` (a later one): every row
// when `from` is none or a drawing between is no longer in the ring.
ChangedRows rows_between(const FrameRing& ring, std::optional<std::uint64_t> from, std::uint64_t to);

// 10,000,000 / fps in 100-ns units (fps 0 counts as 1).
std::uint32_t frame_interval(std::uint32_t fps);

// How often the session's threads look for work while a take runs: a picture's time at `fps`,
// from 15 to 33 ms, so that nothing wakes more often than a picture can come.
std::chrono::milliseconds frame_beat(std::uint32_t fps);

// Whether a picture taken at `t` is kept at `fps`, moving `next_due` on when it is. A picture
// up to a quarter interval early is kept; after a gap the schedule restarts from the late one.
bool pace_frame(Instant& next_due, Instant t, std::uint32_t fps);

// An output side: rounded down to even, at least 2.
std::uint32_t even_side(std::int64_t side);

// The part of a captured picture (`frame_width` × `frame_height`) that a source rectangle at
// (x, y) of (w, h) covers, clipped to the picture and to the buffer's size; left/top are in
// the captured picture. Empty when nothing of it is inside.
Rect copy_box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t frame_width,
              std::uint32_t frame_height, std::uint32_t buffer_width, std::uint32_t buffer_height);

// Puts `captured` (the box, BGRx) into `buffer` at (box.left - x, box.top - y); the rest turns
// black when the box doesn't fill the buffer. A stable frame that fills it exactly is borrowed:
// it stays as it is while the ring's slots are all drawn once more.
void copy_into(VideoBuffer& buffer, const platform::x11::CapturedFrame& captured, const Rect& box,
               std::int64_t x, std::int64_t y);

// Before the capture goes away: the slots in `keep` that borrow a picture get their own copy,
// every other slot lets its borrowed picture go.
void stop_borrowing(FrameRing& ring, std::initializer_list<std::optional<std::uint8_t>> keep);

} // namespace vexlo::engine
