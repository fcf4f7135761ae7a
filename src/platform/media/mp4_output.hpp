#pragma once
// Starting and finishing every MP4 file the program writes, whatever fills it in between
// (the encoder, a copy without re-encoding):
//
//     auto started = start_mp4(out, &options);          // in place of avformat_write_header
//     if (!started) ...
//     ... av_interleaved_write_frame(out, packet) ...
//     if (auto ok = finish_mp4(out, *started); !ok) ...  // the file is complete and closed
//
// A fragmented file (movflags with empty_moov) has its movie header written before any sample,
// when its length is not known, so players that read only the header take it for a short or
// endless file. start_mp4 keeps room after that header, and finish_mp4 writes the length into
// it in place: no byte after the header moves, and a file whose writer never finishes keeps a
// valid header of unknown length and plays up to its last fragment. A file with its index at
// the end gets its length from the muxer. The length goes only into the file that was started:
// whatever else the path leads to by the end (a link, another file) is left as it is. Errors are
// FFmpeg's or the system's text. Any thread, one file at a time.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/result.hpp"

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace vexlo::platform::media {

// The file start_mp4 started, as the path named it then.
struct Mp4File {
    bool known = false; // false when the path didn't name a regular file itself
    std::uint64_t device = 0, inode = 0;
};

// Writes the file's header (avformat_write_header with `options`, consumed as it consumes them),
// then, for a fragmented file, the room for its length. `out` has its streams and a file just
// opened at its url.
[[nodiscard]] Result<Mp4File> start_mp4(AVFormatContext* out, AVDictionary** options);

// Writes the trailer, closes the file, and writes the length of a fragmented one into its header.
[[nodiscard]] Result<void> finish_mp4(AVFormatContext* out, const Mp4File& started);

// Writes the length of the finished fragmented MP4 at `path` into its header, counted from its
// fragments, when start_mp4 kept the room for it and the path still names the file `started`.
// Leaves any other file as it is.
[[nodiscard]] Result<void> write_mp4_length(const std::filesystem::path& path, const Mp4File& started);

// Ends what the finished, unfragmented MP4 at `path` shows of its video at `length` (100-ns
// units from the movie's start) when its edit list runs longer: the muxer ends it after the
// latest picture written, and a copy without re-encoding keeps pictures past its end that the
// pictures shown before the end are decoded from. Leaves any other file as it is.
[[nodiscard]] Result<void> end_video_at(const std::filesystem::path& path, const Mp4File& started,
                                        std::int64_t length);

// Takes every packet the encoder has ready and writes it, the muxer held by `mux` (the sound
// and the video are encoded on different threads). With `durations`, each video packet gets the
// duration its picture came with (encoders hold pictures back; no B-frames, so packets leave in
// the order their pictures came in).
[[nodiscard]] Result<void> write_ready_packets(AVFormatContext* out, AVCodecContext* codec, AVStream* stream,
                                               AVPacket* packet, std::mutex& mux,
                                               std::deque<std::pair<std::int64_t, std::int64_t>>* durations);

} // namespace vexlo::platform::media
