#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/media/mp4_writer.hpp"

namespace vexlo::platform::media {

namespace {

// Threads of the software H.264 encoder. x264's default (one and a half per processor) held most
// of a 1080p recording's memory in pictures; a recording is encoded as it happens, so it gets
// what keeps up with its pixel rate: four for 1080p at 30 fps, more or fewer in step with the
// pixels per second, from 2 to the processor count.
int encoder_threads(const Mp4Settings& s) {
    constexpr double full_hd_30_pixels_per_second = 1920.0 * 1080.0 * 30.0;
    double rate =
        static_cast<double>(s.output_width) * s.output_height * s.fps / full_hd_30_pixels_per_second;
    auto wanted = static_cast<unsigned>(std::ceil(rate * 4.0));
    return static_cast<int>(std::clamp(wanted, 2u, std::max(2u, std::thread::hardware_concurrency())));
}

} // namespace

X264Options x264_options(const Mp4Settings& s) {
    // Each thread takes a picture of its own: the same quality as threads sharing each picture
    // in slices, for well under half the processor time. No look-ahead: without B-frames it
    // bought little quality for more held pictures; the one-second buffer steers the rate. The
    // threads hold a few pictures back, which on a still screen (a picture each quarter second)
    // is what a killed process loses beyond its last fragment, so look-ahead ones don't join
    // them. Scene cuts would put key frames between the whole seconds.
    return {encoder_threads(s), "scenecut=0:rc-lookahead=0:sync-lookahead=0"};
}

} // namespace vexlo::platform::media
