#pragma once
// A fragmented MP4 file written with libavformat: one video stream (H.264 or HEVC, from BGRx
// pictures, or planar 4:2:0 ones such as decoded pictures) and optionally one AAC stream
// (48 kHz stereo, from 16-bit PCM).
//
//     auto file = Mp4Writer::open(path, settings);
//     if (!file) return fail(file.error());
//     file->write_video(picture, time_100ns, duration_100ns);   // each stream in time order
//     file->write_audio(pcm);                                    // contiguous from frame 0
//     auto done = file->finish();                                // the trailer; the file is complete
//
// The file is fragmented (a fragment a second, each starting at a key frame), so a file cut
// short by a crash plays up to its last complete fragment; finish() writes the length into
// its header (see mp4_output.hpp). One thread at a time.
//
// write_video converts the picture at once (the caller's picture may change right after) and
// leaves the encoding to a thread of the writer's own, a few pictures and at most about half a
// second behind, so that a slow moment of the encoder doesn't hold up whoever captures the
// pictures. An encoding error is returned by the next call. A writer opened with
// `convert_behind` converts on a thread too, so the caller goes on at once; the caller's BGRx
// picture is then read until its next picture, settle() or finish() returns.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/pixels.hpp"
#include "base/result.hpp"
#include "base/rows.hpp"
#include "platform/media/aac_encoder.hpp"
#include "platform/media/av_handles.hpp"
#include "platform/media/mp4_output.hpp"

namespace vexlo::platform::media {

// How a file's pictures are to be read, as FFmpeg's AVCOL_* numbers: BT.709, limited range
// unless told otherwise.
struct ColourTags {
    int primaries = 1; // AVCOL_PRI_BT709
    int transfer = 1;  // AVCOL_TRC_BT709
    int matrix = 1;    // AVCOL_SPC_BT709
    int range = 1;     // AVCOL_RANGE_MPEG
    bool operator==(const ColourTags&) const = default;
};

struct Mp4Settings {
    std::uint32_t input_width = 0;
    std::uint32_t input_height = 0;
    std::uint32_t output_width = 0;  // even
    std::uint32_t output_height = 0; // even
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 8'000'000; // bits per second
    bool hevc = false;
    // A VAAPI render node ("/dev/dri/renderD128") for the hardware encoder; none for libx264/libx265.
    std::optional<std::string> vaapi_device;
    bool audio = false;
    // Other tags for planar pictures passed through unchanged (a copy of a decoded file keeps
    // its source's); BGRx pictures are always converted to the default.
    std::optional<ColourTags> colours;
    // Called on the encoding thread each time the encoder has taken a picture: the encoder is
    // working, however far behind a busy machine keeps it.
    std::function<void()> picture_taken;
    // BGRx pictures are converted on a thread of the writer's own while the caller goes on; the
    // caller keeps each one as it is until its next picture, settle() or finish() returns.
    bool convert_behind = false;
};

// What libx264 is given besides the preset (veryfast), the profile (High), no B-frames, the
// key frames and the rate; benchmarks hand ffmpeg the same.
struct X264Options {
    int threads = 0;
    std::string params; // as x264's "key=value:key=value" list
};
X264Options x264_options(const Mp4Settings& settings);

struct VideoQueue;        // video_queue.hpp
struct PictureConversion; // picture_conversion.hpp

class Mp4Writer {
  public:
    static constexpr std::int64_t units_per_second = 10'000'000; // media time: 100 ns

    [[nodiscard]] static Result<Mp4Writer> open(const std::filesystem::path& path,
                                                const Mp4Settings& settings);

    Mp4Writer(Mp4Writer&&) noexcept;
    Mp4Writer& operator=(Mp4Writer&&) = delete; // the encoding thread works on this writer's file
    ~Mp4Writer(); // without finish(): the file is left as it is, up to its last written fragment

    // One picture of the input size, shown from `time_100ns` for `duration_100ns`. Times rise.
    [[nodiscard]] Result<void> write_video(const PixelView& frame, std::int64_t time_100ns,
                                           std::int64_t duration_100ns);
    // The picture written last once more, shown from `time_100ns`: the caller's `frame` holds
    // the same pixels, so the converted copy is handed to the encoder again instead of
    // converting them anew (a still screen repeats its picture). Without a BGRx picture written
    // before, `frame` is converted as write_video does.
    [[nodiscard]] Result<void> repeat_video(const PixelView& frame, std::int64_t time_100ns,
                                            std::int64_t duration_100ns);
    // The picture written last with only the rows `changed` (of the input picture) differing: a
    // copy of the last converted picture with those rows converted anew, so a still screen
    // where a line of text changed converts that line. No rows is a repeat. Every row, a
    // picture scaled to another size, or no BGRx picture written before converts the whole
    // picture as write_video does.
    [[nodiscard]] Result<void> update_video(const PixelView& frame, const ChangedRows& changed,
                                            std::int64_t time_100ns, std::int64_t duration_100ns);
    // The same from a planar 4:2:0 picture of the output size, e.g. a decoded one: it goes to
    // the encoder without a colour conversion.
    [[nodiscard]] Result<void> write_video(const Yuv420View& picture, std::int64_t time_100ns,
                                           std::int64_t duration_100ns);
    // Interleaved 16-bit little-endian stereo PCM at 48 kHz, following on from what came before.
    // Dropped when the file has no sound.
    [[nodiscard]] Result<void> write_audio(std::span<const std::uint8_t> pcm);
    // Waits until the BGRx picture handed over last is no longer read (with `convert_behind`);
    // a conversion error, if one came.
    [[nodiscard]] Result<void> settle();
    // Flushes both encoders, writes the trailer and the length. Call once.
    [[nodiscard]] Result<void> finish();

    const Mp4Settings& settings() const { return m_settings; }

  private:
    Mp4Writer() = default;
    Result<void> open_video(const Mp4Settings& s);
    Result<FramePtr> new_frame() const;
    // A picture to fill for `time_100ns` (checked to rise; a duration of 0 becomes one frame),
    // once the encoder has room; then the queue's push hands it over.
    // With `want_frame` false only the checks and the wait are done and none is answered.
    Result<FramePtr> start_picture(std::int64_t time_100ns, std::int64_t& duration_100ns,
                                   bool want_frame = true);
    // Whether the picture at `time_100ns` is a key frame: the first at or after each whole second.
    bool key_at(std::int64_t time_100ns);

    Mp4Settings m_settings;
    OutputContextPtr m_out;
    Mp4File m_started; // the file m_out writes
    CodecContextPtr m_video;
    AVStream* m_video_stream = nullptr;
    SwsPtr m_yuv_scaler;    // planar 4:2:0 pictures to the hardware encoder's format
    int m_frame_format = 0; // the AVPixelFormat of the pictures encoded (0: yuv420p)
    BufferRefPtr m_hw_frames;
    std::optional<AacEncoder> m_sound;
    std::optional<std::int64_t> m_last_time_100ns;
    std::int64_t m_next_key_100ns = 0;
    bool m_finished = false;
    // The video encoding thread and what it shares; after what it uses, so it ends first.
    std::unique_ptr<VideoQueue> m_queue;
    // The colour conversion, which hands pictures to the queue: ends before it.
    std::unique_ptr<PictureConversion> m_conversion;
};

} // namespace vexlo::platform::media
