#pragma once
// A captured picture arriving at its session: paced, cut to the target, copied into the clean
// picture, drawn into the next ring slot and submitted.
#include <cstdint>
#include <optional>

#include "engine/frame_ring.hpp"
#include "engine/session.hpp"

namespace vexlo::engine {

// Where the pixels come from: a capture that reads a box of its current picture on demand, so
// frames dropped by pacing cost nothing. Called on the frame thread, session lock held.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // `box` in picture coordinates; none when it can't be read now.
    virtual std::optional<platform::x11::CapturedFrame> read(const Rect& box) = 0;
};

// A picture of `width` × `height` captured at `t`. False when pacing dropped it (too early for
// the frame rate), so the caller knows the change is still to be taken. Session lock held.
bool handle_frame(SessionState& state, FrameSource& source, std::uint32_t width, std::uint32_t height,
                  Instant t);

} // namespace vexlo::engine
