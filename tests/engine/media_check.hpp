#pragma once
// Reading a written file back: ffprobe's view of its streams and packets, and every frame
// decoded with libavformat and libavcodec.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/encoder.hpp"

#include "scratch.hpp"

namespace vexlo::test {

// Pictures and sound to write.
struct Picture {
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;
    PixelView view() const { return {bytes.data(), width, height, width * 4}; }
};
Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r);
// A diagonal gradient that moves with `step`, so that every picture differs.
Picture moving(std::uint32_t w, std::uint32_t h, int step);
// The moving gradient with its middle third of rows noise that changes with `step`: hard to encode.
Picture busy(std::uint32_t w, std::uint32_t h, int step);
// 16-bit stereo PCM of a 440 Hz tone, `frames` long, continuing from frame `from`.
std::vector<std::uint8_t> tone(std::uint64_t from, std::size_t frames);

// `ffprobe -show_streams -show_packets` as JSON; an empty object when ffprobe fails.
nlohmann::json ffprobe(const std::filesystem::path& file);

// The file's length in seconds as ffprobe gives it (the container's), and as GStreamer's
// gst-discoverer-1.0 reads it; -1 when the tool fails or says nothing.
double ffprobe_seconds(const std::filesystem::path& file);
double discoverer_seconds(const std::filesystem::path& file);

struct Decoded {
    int video_frames = 0;
    int errors = 0;           // packets or frames the decoder refused
    double last_video_s = -1; // presentation time of the last decoded picture
    std::string video_codec;
    // Y, U, V of the first picture at its centre.
    std::uint8_t y = 0, u = 0, v = 0;
};

// Decodes every video packet of the file.
Decoded decode_all(const std::filesystem::path& file);

// Each decoded picture's brightness (the picture scaled to one grey pixel), in order.
std::vector<int> picture_brightness(const std::filesystem::path& file);

// A digest of each decoded picture's pixels, in order: two files whose pictures decode alike
// have the same list.
std::vector<std::string> picture_digests(const std::filesystem::path& file);

// How often the four bytes `box` occur in the file (e.g. "moof").
int count_boxes(const std::filesystem::path& file, const char* box);

// The durations of the samples of track `track_id` (1 is the first) as the fragments' run
// boxes store them, in file order, in the track's own time units.
std::vector<std::int64_t> fragment_sample_durations(const std::filesystem::path& file,
                                                    std::uint32_t track_id);

// Points LOCALAPPDATA at a fresh folder while it lives, so the program's data folder is data().
class ScopedDataFolder {
  public:
    explicit ScopedDataFolder(const std::string& name);
    ~ScopedDataFolder();
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;
    std::filesystem::path data() const { return m_base / "Vexlo"; }

  private:
    std::filesystem::path m_base;
    std::optional<std::string> m_old;
};

// The whole content of a file ("" when it can't be read), and writing one.
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

} // namespace vexlo::test
