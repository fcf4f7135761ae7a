#pragma once
// Reading a recording: its length and its first picture.
//
//     auto file = MediaFile::open(path);
//     if (!file) return;                          // FFmpeg's text for why
//     auto length = file->duration_us();          // none: the file declares no length
//     auto picture = file->first_picture(144, 144); // RGBA that fits 144 × 144
//
// A MediaFile owns its reader and is used by one thread at a time; any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "platform/media/av_handles.hpp"

namespace vexlo::platform::media {

// Pixels row by row from the top, 4 bytes each (red, green, blue, alpha), no row padding.
struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width × height × 4 bytes
};

class MediaFile {
  public:
    // Opens the file and reads its stream details. The error is FFmpeg's text.
    [[nodiscard]] static Result<MediaFile> open(const std::filesystem::path& path);

    // The length the file declares, in microseconds; none when it declares none.
    std::optional<std::int64_t> duration_us() const;

    // The first picture the file's main video stream shows (past any its edit list hides),
    // scaled while converting to fit `max_width` × `max_height` with its shape kept (never
    // larger than the video, at least 1 × 1). Fails when there is no video stream or no picture
    // decodes. Reads the file: call once.
    [[nodiscard]] Result<RgbaPicture> first_picture(std::uint32_t max_width, std::uint32_t max_height);

  private:
    explicit MediaFile(InputContextPtr input) : m_input(std::move(input)) {}
    InputContextPtr m_input;
};

} // namespace vexlo::platform::media
