#include "app/snipping/picture_clipboard.hpp"

#include <chrono>
#include <thread>

#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

namespace {

// Another program may hold the clipboard for a moment; a copy is tried this often, this far apart.
constexpr int copy_attempts = 3;
constexpr auto copy_retry_wait = std::chrono::milliseconds(50);

} // namespace

std::optional<std::uint32_t> copy_image_to_clipboard(const snip::Picture& picture) {
    // Encoded on the caller's thread, so a big picture never stalls the main loop.
    auto png = snip::encode_png(picture);
    if (!png)
        return std::nullopt;
    for (int attempt = 0; attempt < copy_attempts; ++attempt) {
        auto sequence = desktop::MainThread::call([&]() -> std::optional<std::uint32_t> {
            if (!desktop::copy_png_to_clipboard(*png))
                return std::nullopt;
            return desktop::clipboard_sequence();
        });
        if (sequence)
            return sequence;
        std::this_thread::sleep_for(copy_retry_wait);
    }
    return std::nullopt;
}

} // namespace vexlo::app
