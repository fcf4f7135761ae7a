/*
 * Decides which captured pictures are kept, cuts them to the output size and tracks what changed
 * between ring drawings. For an arriving picture pace_frame comes first, then copy_box finds the
 * visible part and copy_into copies or borrows it into the slot taken. Drawing numbers tie a slot
 * to its picture, so rows_between can tell whether the changes it needs are still held. Borrowed
 * pixels belong to the capture, so stop_borrowing has to run before they go away.
 */
#include "engine/frame_ring.hpp"

#include <algorithm>
#include <cstring>

namespace vexlo::engine {

namespace {

// The largest picture the encoders take (HEVC's level limits stop well below this).
constexpr std::uint32_t max_side = 16384;

} // namespace

Result<VideoBuffer> create_video_buffer(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > max_side || height > max_side)
        return fail("Couldn't create a video buffer");
    VideoBuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.pixels.assign(std::size_t{width} * height * 4, 0);
    return buffer;
}

// Own pixels of the right size keep their old contents; only a new allocation is zeroed. A caller
// that needs a whole new picture must write every pixel.
std::uint8_t* VideoBuffer::own() {
    borrowed = nullptr;
    const std::size_t bytes = std::size_t{width} * height * 4;
    if (pixels.size() != bytes)
        pixels.assign(bytes, 0);
    return pixels.data();
}

void copy_frame(VideoBuffer& to, const VideoBuffer& from) {
    const PixelView source = from.view(); // read before `to` lets go of a borrowed picture
    to.width = from.width;
    to.height = from.height;
    if (!source.data) {
        to.own();
        return;
    }
    std::uint8_t* pixels = to.own();
    const std::size_t row = std::size_t{to.width} * 4;
    // This happens when an unborrowed buffer is copied onto itself; memcpy must not be given
    // overlapping ranges.
    if (source.data == pixels)
        return;
    for (std::uint32_t r = 0; r < to.height; ++r)
        std::memcpy(pixels + r * row, source.data + std::size_t{r} * source.stride_bytes, row);
}

void stop_borrowing(FrameRing& ring, std::initializer_list<std::optional<std::uint8_t>> keep) {
    for (std::size_t i = 0; i < ring.slots.size(); ++i) {
        VideoBuffer& slot = ring.slots[i];
        if (!slot.borrowed)
            continue;
        bool kept = std::any_of(keep.begin(), keep.end(), [&](const auto& k) { return k && *k == i; });
        // Copying a slot onto itself moves the borrowed pixels into its own storage.
        if (kept)
            copy_frame(slot, slot);
        else
            slot.borrowed = nullptr; // never read again before it is drawn anew
    }
}

// The slots' pixels are made when first needed: pictures that fill a slot are mostly borrowed.
Result<FrameRing> create_frame_ring(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > max_side || height > max_side)
        return fail("Couldn't create a video buffer");
    FrameRing ring;
    for (auto& slot : ring.slots) {
        slot.width = width;
        slot.height = height;
    }
    return ring;
}

std::uint8_t take_slot(FrameRing& ring) {
    std::uint8_t slot = ring.next_slot;
    // Numbering starts at 1 in slot 0, so drawing d lies in slot (d - 1) % 4; rows_between relies
    // on this.
    ring.drawing[slot] = ++ring.drawings;
    ring.slots[slot].changed = ChangedRows::every();
    ring.next_slot = static_cast<std::uint8_t>((slot + 1) % ring_slots);
    return slot;
}

ChangedRows rows_between(const FrameRing& ring, std::optional<std::uint64_t> from, std::uint64_t to) {
    // With a gap over 4, some drawing in between has been overwritten. From 5 to 7 adds the rows
    // of slots 1 and 2, which hold drawings 6 and 7.
    if (!from || *from > to || to - *from > ring_slots)
        return ChangedRows::every();
    ChangedRows rows;
    // Drawings are numbered from 1 and take the slots in turn.
    for (std::uint64_t d = *from + 1; d <= to; ++d) {
        const std::size_t slot = (d - 1) % ring_slots;
        if (ring.drawing[slot] != d)
            return ChangedRows::every();
        rows.add(ring.slots[slot].changed);
    }
    return rows;
}

std::uint32_t frame_interval(std::uint32_t fps) {
    return 10'000'000u / std::max(fps, 1u);
}

std::chrono::milliseconds frame_beat(std::uint32_t fps) {
    // 60 fps gives 16 ms, 144 fps is raised from 6 to 15, and 10 fps is cut from 100 to 33.
    return std::clamp(std::chrono::milliseconds(frame_interval(fps) / 10'000), std::chrono::milliseconds(15),
                      std::chrono::milliseconds(33));
}

bool pace_frame(Instant& next_due, Instant t, std::uint32_t fps) {
    const std::int64_t interval = frame_interval(fps);
    // At 30 fps the interval is 333,333. With next_due at 1,000,000, a picture at 916,667 is just
    // kept and the next is due at 1,333,333: stepping from the due time, not from `t`, keeps
    // jitter from lowering the rate. After a gap, a picture at 2,000,000 sets next_due to
    // 2,000,000, so missed pictures aren't made up in a burst.
    Instant due = std::max(next_due, t - interval);
    if (t < due - interval / 4)
        return false;
    next_due = due + interval;
    return true;
}

std::uint32_t even_side(std::int64_t side) {
    if (side < 3)
        return 2;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(side, UINT32_MAX) & ~std::int64_t{1});
}

Rect copy_box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t frame_width,
              std::uint32_t frame_height, std::uint32_t buffer_width, std::uint32_t buffer_height) {
    // With x = -100 and w = 800, a 1920 wide picture and an 800 wide buffer, left is 0 and right
    // is 700.
    std::int64_t top = std::max<std::int64_t>(y, 0);
    std::int64_t bottom = std::min<std::int64_t>(frame_height, y + std::min<std::int64_t>(buffer_height, h));
    std::int64_t left = std::max<std::int64_t>(x, 0);
    std::int64_t right = std::min<std::int64_t>(frame_width, x + std::min<std::int64_t>(buffer_width, w));
    if (right <= left || bottom <= top)
        return {};
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
            static_cast<std::int32_t>(bottom)};
}

void copy_into(VideoBuffer& buffer, const platform::x11::CapturedFrame& captured, const Rect& box,
               std::int64_t x, std::int64_t y) {
    const PixelView& pixels = captured.pixels;
    // Where the picture starts in the buffer: with box.left 0 and x = -100, dx is 100 and the
    // first 100 columns stay black.
    std::int64_t dx = box.left - x, dy = box.top - y;
    std::int64_t rows = std::min<std::int64_t>({box.height(), pixels.height, buffer.height - dy});
    std::int64_t cols = std::min<std::int64_t>({box.width(), pixels.width, buffer.width - dx});
    bool fills = dx == 0 && dy == 0 && rows == buffer.height && cols == buffer.width;
    if (fills && captured.stable && pixels.data) {
        buffer.borrowed = pixels.data;
        buffer.borrowed_stride = pixels.stride_bytes;
        return;
    }
    std::uint8_t* own = buffer.own();
    // The slot may still hold an older drawing, so a partial copy needs the whole buffer cleared
    // first. An empty box ends with this black picture.
    if (!fills) {
        for (std::size_t i = 0; i < buffer.pixels.size(); i += 4) {
            own[i] = own[i + 1] = own[i + 2] = 0;
            own[i + 3] = 255;
        }
    }
    if (rows <= 0 || cols <= 0 || dx < 0 || dy < 0)
        return;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* from = pixels.data + static_cast<std::size_t>(r) * pixels.stride_bytes;
        std::uint8_t* to = own + static_cast<std::size_t>(((dy + r) * buffer.width + dx) * 4);
        std::memcpy(to, from, static_cast<std::size_t>(cols) * 4);
    }
}

} // namespace vexlo::engine
