#pragma once
// The times of a record stream's packets. They are counted in frames from an anchor, so that
// each packet starts where the one before ended, and anchored again to the sound server's own
// measure when the two part by more than 5 ms: forward after a hole or an overrun, back when
// the count has run ahead of the server. Going back stops at the previous packet's time, so a
// packet is never timed before the one that came before it (the measure can also be late by a
// moment of a busy machine); what is left is taken back at the next packets.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vexlo::platform::audio {

class PacketTimes {
  public:
    // The instant of the first frame of a packet of `frames` frames (48 kHz), which the server
    // measures at `measured` (CLOCK_MONOTONIC, 100-ns units). Not earlier than the time given
    // to the packet before.
    std::int64_t next(std::int64_t measured, std::size_t frames);
    // The frames counted say nothing across a gap in the stream (a rest): the next packet
    // anchors to its measure, still not earlier than the packet before.
    void reanchor() { m_anchor.reset(); }

  private:
    std::optional<std::int64_t> m_anchor; // the time of the first frame counted
    std::int64_t m_frames_since_anchor = 0;
    std::optional<std::int64_t> m_last; // the time given last
};

} // namespace vexlo::platform::audio
