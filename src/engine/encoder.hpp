#pragma once
// The encoder every video file of the program goes through: recordings, clip segments, clips,
// the encoder self-test and caption copies. Pictures are BGRx images in memory; sound is 16-bit
// stereo PCM at 48 kHz; the file is fragmented MP4, so a file cut short stays playable.
//
//     auto encoder = open_encoder(path, config, gpu.index);
//     if (!encoder) return fail(encoder.error());
//     write_video_frame(*encoder, picture, 0, 333'333);  // times in 100-ns units, rising
//     write_audio(*encoder, std::move(pcm));             // times itself from what came before
//     auto done = finish_encoder(std::move(*encoder));   // the file is complete
//
// An Encoder is used by one thread at a time (under its session's lock, or inside the one
// thread of the clip writer or the self-test). Dropping an unfinished Encoder finishes it,
// ignoring errors.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/pixels.hpp"
#include "base/result.hpp"
#include "base/rows.hpp"
#include "engine/clock.hpp"
#include "engine/encoder_config.hpp"
#include "platform/media/mp4_writer.hpp"

namespace vexlo::engine {

// Where an Encoder's samples go: the MP4 writer, or a stand-in in tests. Called only by the
// thread that uses the Encoder.
class EncoderBackend {
  public:
    virtual ~EncoderBackend() = default;
    [[nodiscard]] virtual Result<void> write_video(const PixelView& frame, MediaTime time,
                                                   MediaTime duration) = 0;
    // The picture written last once more; `frame` holds the same pixels. A backend that keeps
    // its converted copy skips converting them again.
    [[nodiscard]] virtual Result<void> repeat_video(const PixelView& frame, MediaTime time,
                                                    MediaTime duration) {
        return write_video(frame, time, duration);
    }
    // The picture written last with only the rows `changed` differing; a backend that keeps its
    // converted copy converts only those.
    [[nodiscard]] virtual Result<void> update_video(const PixelView& frame, const ChangedRows& changed,
                                                    MediaTime time, MediaTime duration) {
        return changed.none() ? repeat_video(frame, time, duration) : write_video(frame, time, duration);
    }
    // `pcm` is contiguous with what came before; `time` and `duration` say where it lies.
    [[nodiscard]] virtual Result<void> write_audio(std::span<const std::uint8_t> pcm, MediaTime time,
                                                   MediaTime duration) = 0;
    // Waits until the picture handed over last is no longer read, for a backend that converts
    // it behind its caller; a conversion error, if one came.
    [[nodiscard]] virtual Result<void> settle() { return {}; }
    [[nodiscard]] virtual Result<void> finish() = 0;
};

struct Encoder {
    Encoder(std::unique_ptr<EncoderBackend> backend, const EncoderConfig& config);
    Encoder(Encoder&&) noexcept = default;
    Encoder& operator=(Encoder&& other) noexcept;
    ~Encoder();

    bool audio_on = false;
    std::unique_ptr<EncoderBackend> backend;
    std::uint64_t audio_frames_written = 0; // 48 kHz stereo frames; they alone time the sound
    std::uint32_t input_width = 0;
    std::uint32_t input_height = 0;
    bool finalized = false;
};

// What open_encoder opens the MP4 writer with, for code that writes its own pictures (a
// caption copy hands over decoded pictures as they are).
platform::media::Mp4Settings mp4_settings(const EncoderConfig& config, std::uint32_t adapter_index);

// Opens `path` for writing. With `config.hardware` the encoder of the render node with
// `adapter_index` is used, else libx264 (libx265 for HEVC). `picture_taken` is called on the
// encoding thread each time the encoder has taken a picture.
[[nodiscard]] Result<Encoder> open_encoder(const std::filesystem::path& path, const EncoderConfig& config,
                                           std::uint32_t adapter_index,
                                           std::function<void()> picture_taken = {});

// One picture of the input size, shown from `time` for `duration` (100-ns units).
[[nodiscard]] Result<void> write_video_frame(Encoder& encoder, const PixelView& frame, MediaTime time,
                                             MediaTime duration);

// The same for a picture whose pixels are those of the picture written last (a still screen).
[[nodiscard]] Result<void> repeat_video_frame(Encoder& encoder, const PixelView& frame, MediaTime time,
                                              MediaTime duration);

// The same for a picture that differs from the picture written last only in the rows `changed`
// (which may say more rows than changed, never fewer).
[[nodiscard]] Result<void> update_video_frame(Encoder& encoder, const PixelView& frame,
                                              const ChangedRows& changed, MediaTime time, MediaTime duration);

// With `convert_behind`, the last picture handed over is read until the next picture or the
// finish: this waits for that, before its pixels are changed or freed. An error comes back
// here and at every later call.
[[nodiscard]] Result<void> settle_video(Encoder& encoder);

// 16-bit little-endian stereo PCM at 48 kHz, consumed. Timed by the frames written so far;
// dropped silently by an encoder without sound; an empty buffer writes nothing.
[[nodiscard]] Result<void> write_audio(Encoder& encoder, std::vector<std::uint8_t> pcm);

// Finishes the file. After it the Encoder is gone.
[[nodiscard]] Result<void> finish_encoder(Encoder encoder);

// Drops an encoder, finishing it first (errors ignored).
void drop_encoder(Encoder encoder);
void drop_encoder_slot(std::optional<Encoder>& slot);

// The MP4 file behind open_encoder, for code that writes through its own Encoder.
std::unique_ptr<EncoderBackend> mp4_backend(platform::media::Mp4Writer writer);

} // namespace vexlo::engine
