#pragma once
// Decoding a recording's first video stream and first sound stream together, in the order the
// file holds them: pictures as planar 4:2:0, sound as 16-bit stereo PCM.
//
//     auto reader = MediaReader::open(path);
//     if (!reader) return fail(reader.error());          // FFmpeg's text
//     if (!reader->info().video) ...                     // no video stream
//     for (;;) {
//         auto piece = reader->next();
//         if (!piece) return fail(piece.error());
//         if (piece->kind == MediaReader::Kind::End) break;
//         ...                                            // piece->picture or piece->pcm
//     }
//
// A MediaReader owns its demuxer, decoders and converters and is used by one thread at a time;
// any thread. What a piece points at stays valid until the next call of next().
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/pixels.hpp"
#include "base/result.hpp"
#include "platform/media/mp4_writer.hpp"

namespace vexlo::platform::media {

struct MediaInfo {
    bool video = false;
    std::uint32_t width = 0; // the picture as shown (a coded size padded to whole blocks is cut off)
    std::uint32_t height = 0;
    ColourTags colours;         // the stream's own tags, unspecified ones included
    std::uint32_t fps_num = 30; // the stream's frame rate; 30/1 when it declares none
    std::uint32_t fps_den = 1;
    bool audio = false;
    std::uint32_t audio_rate_hz = 0;
    std::uint32_t audio_channels = 0;
    std::optional<std::int64_t> duration_100ns; // what the file declares
};

class MediaReader {
  public:
    // Opens the file and the decoders of its first video and first sound stream. Fails with
    // FFmpeg's text when the file can't be read or a present stream has no decoder.
    [[nodiscard]] static Result<MediaReader> open(const std::filesystem::path& path);

    MediaReader(MediaReader&&) noexcept;
    MediaReader& operator=(MediaReader&&) noexcept;
    ~MediaReader();

    const MediaInfo& info() const;

    enum class Kind { Video, Audio, End };
    struct Piece {
        Kind kind = Kind::End;
        std::int64_t time_100ns = 0;       // the piece's presentation time in the file
        Yuv420View picture;                // Video: the decoded picture, may be drawn into
        std::span<const std::uint8_t> pcm; // Audio: interleaved 16-bit stereo at the stream's rate
    };

    // The next decoded picture or stretch of sound; End once both streams are done (or closed).
    // A damaged packet is skipped.
    [[nodiscard]] Result<Piece> next();

    // Stops reading a stream: its packets are skipped from now on.
    void close(Kind stream);

  private:
    struct State;
    explicit MediaReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vexlo::platform::media
