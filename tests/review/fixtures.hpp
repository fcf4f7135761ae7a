#pragma once
// Test recordings made with the ffmpeg command line, and reading results back with ffprobe.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vexlo::test {

// A fresh empty folder for one test.
std::filesystem::path scratch(const std::string& name);

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// The names in a folder, sorted.
std::vector<std::string> files_in(const std::filesystem::path& dir);

// Runs a program with an argument vector; its standard output, or none when it didn't exit 0.
std::optional<std::string> run(const std::vector<std::string>& argv);

struct RecordingSpec {
    double seconds = 10;
    bool video = true;
    bool audio = true;
    int sample_rate = 48000;
    int channels = 2;
    std::string size = "320x240";
    // Every picture after the first comes this many seconds late, as a capture's do, so the key
    // frames fall just after the whole seconds (1.0098, 2.0098, ...) rather than on them.
    double key_lag = 0;
};

// The ffmpeg options that read `spec`'s test pictures (testsrc2 at 30 fps) and tone (1 kHz) as
// inputs.
std::vector<std::string> test_inputs(const RecordingSpec& spec);

// An MP4 like the program's own recordings: H.264 at 30 frames per second with a key frame on
// every whole second and no B-frames, AAC sound with a 1 kHz tone, fragmented. Made once per
// spec and copied to `path`.
void make_recording(const std::filesystem::path& path, const RecordingSpec& spec = {});

// ffprobe's JSON for the file with the extra options (e.g. "-show_packets").
nlohmann::json probe(const std::filesystem::path& file, const std::vector<std::string>& options);

} // namespace vexlo::test
