#include "app/snipping/picture_clipboard.hpp"

#include <chrono>
#include <future>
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
    return copy_png_to_clipboard_while(*png, {});
}

std::optional<std::uint32_t> copy_png_to_clipboard_while(const std::vector<std::uint8_t>& png,
                                                         const std::function<void()>& meanwhile) {
    const auto copy = [&png]() -> std::optional<std::uint32_t> {
        if (!desktop::copy_png_to_clipboard(png))
            return std::nullopt;
        return desktop::clipboard_sequence();
    };
    std::packaged_task<std::optional<std::uint32_t>()> first(copy);
    auto answer = first.get_future();
    if (desktop::MainThread::is_current())
        first();
    else
        desktop::MainThread::post([&first] { first(); }); // waited for below
    if (meanwhile)
        meanwhile();
    if (auto sequence = answer.get())
        return sequence;
    for (int attempt = 1; attempt < copy_attempts; ++attempt) {
        std::this_thread::sleep_for(copy_retry_wait);
        if (auto sequence = desktop::MainThread::call(copy))
            return sequence;
    }
    return std::nullopt;
}

} // namespace vexlo::app
