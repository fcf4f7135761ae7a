#pragma once
// The sound stream of an MP4 file being written: 16-bit stereo PCM at 48 kHz in, AAC at
// 192 kbit/s out, written into the file as whole 1024-sample frames come together.
//
//     auto sound = AacEncoder::add_to(out);            // before the file's header is written
//     if (!sound) return fail(sound.error());
//     sound->write(pcm, mux);                          // contiguous from frame 0
//     sound->finish(mux);                              // the short rest and the encoder's tail
//
// The file can't say that the sound starts after the encoder's priming (a fragmented one can't,
// and players differ on the others), so the first priming-length moments of the sound are left
// out instead: the priming takes their place and everything else plays on time.
//
// `mux` guards the file, which other streams may be written into from other threads. One
// thread at a time.
#include <cstdint>
#include <mutex>
#include <span>

#include "base/result.hpp"
#include "platform/media/av_handles.hpp"

namespace vexlo::platform::media {

class AacEncoder {
  public:
    // Adds the sound stream to `out` (whose header isn't written yet). The file outlives the encoder.
    [[nodiscard]] static Result<AacEncoder> add_to(AVFormatContext* out);

    AacEncoder(AacEncoder&&) noexcept = default;
    AacEncoder& operator=(AacEncoder&&) noexcept = default;
    ~AacEncoder() = default;

    // Interleaved 16-bit little-endian stereo PCM, following on from what came before.
    [[nodiscard]] Result<void> write(std::span<const std::uint8_t> pcm, std::mutex& mux);
    // Encodes what is left and writes the encoder's last packets. Call once.
    [[nodiscard]] Result<void> finish(std::mutex& mux);

  private:
    AacEncoder() = default;
    Result<void> encode(AVFrame* frame, std::mutex& mux);
    Result<void> drain(bool flush, std::mutex& mux);

    AVFormatContext* m_out = nullptr;
    CodecContextPtr m_codec;
    AVStream* m_stream = nullptr;
    AudioFifoPtr m_fifo;
    FramePtr m_frame;
    PacketPtr m_packet;
    std::int64_t m_samples = 0;      // samples handed to the encoder
    std::int64_t m_priming_left = 0; // leading samples still to leave out
};

} // namespace vexlo::platform::media
