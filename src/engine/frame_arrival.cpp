#include "engine/frame_arrival.hpp"

#include "engine/pump.hpp"
#include "engine/ripples.hpp"

namespace vexlo::engine {

namespace {

// Sets up the ring at the first picture, or ends a clips session whose size changed.
// False when the picture goes no further.
bool fit_ring(SessionState& state, std::uint32_t width, std::uint32_t height) {
    if (state.ring) {
        bool same = state.ring->slots[0].width == width && state.ring->slots[0].height == height;
        if (state.mode == SessionMode::Clips && !same) {
            state.phase = SessionPhase::Stopped;
            drop_encoder_slot(state.encoder);
            state.events.send({SessionEventKind::SizeChanged, {}});
            return false;
        }
        return true;
    }
    auto ring = create_frame_ring(width, height);
    if (!ring) {
        fail_capture(state, fail(ring.error()));
        return false;
    }
    state.ring = std::move(*ring);
    return true;
}

} // namespace

bool handle_frame(SessionState& state, FrameSource& source, std::uint32_t width, std::uint32_t height,
                  Instant t) {
    if (state.phase == SessionPhase::Stopped || width == 0 || height == 0)
        return true;
    if (!pace_frame(state.next_due, t, state.fps))
        return false;
    std::int64_t x = 0, y = 0, w = width, h = height;
    if (state.crop) {
        auto rect = capture_target_rect(state.target);
        if (!rect)
            return true; // the window is gone
        x = std::int64_t{rect->left} - state.crop_x;
        y = std::int64_t{rect->top} - state.crop_y;
        w = rect->width();
        h = rect->height();
    }
    if (!fit_ring(state, even_side(w), even_side(h)))
        return true;
    std::uint8_t slot = take_free_slot(state);
    auto& picture = state.ring->slots[slot];
    Rect box = copy_box(x, y, w, h, width, height, picture.width, picture.height);
    platform::x11::CapturedFrame captured;
    if (box.width() > 0 && box.height() > 0) {
        auto read = source.read(box);
        if (!read)
            return true;
        captured = *read;
    }
    copy_into(picture, captured, box, x, y);
    // The capture tells the rows that changed since its last picture, which is the drawing
    // before only when that was the capture's picture at the same place.
    const FrameRing::Placement placement{box, x, y};
    auto& last_capture = state.ring->last_capture;
    if (captured.pixels.data && last_capture == placement)
        picture.changed = captured.changed.shifted(box.top - y, picture.height);
    last_capture.reset();
    if (captured.pixels.data)
        last_capture = placement;
    drain_clicks(state);
    draw_ripples(state, slot, t, true);
    if (state.phase != SessionPhase::Running)
        return true;
    auto result = ensure_encoder(state);
    if (result)
        result = submit_frame_now(state, slot, t);
    fail_capture(state, result);
    return true;
}

} // namespace vexlo::engine
