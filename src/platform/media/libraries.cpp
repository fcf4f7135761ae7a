#include "platform/media/libraries.hpp"

#include "platform/media/ffmpeg.hpp"

namespace vexlo::platform::media {

void load_media_libraries() {
    // Any call loads them all, and the version is a call that does nothing else.
    (void)avformat_version();
}

} // namespace vexlo::platform::media
