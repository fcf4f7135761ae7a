#pragma once
// FFmpeg and libva are loaded at the first call into them (cmake/lazy_libraries.cmake), which
// takes a while: load_media_libraries does it ahead, so a take doesn't wait for it.

namespace vexlo::platform::media {

// Loads the recording libraries unless they are loaded. Any thread; takes up to a few hundred
// milliseconds the first time.
void load_media_libraries();

} // namespace vexlo::platform::media
