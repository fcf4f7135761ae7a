// A picture put on the clipboard from a worker thread, read back by another program (xclip) as
// image/png, and the count that tells whether the clipboard still holds our copy.
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/snipping/picture_clipboard.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "scratch.hpp"
#include "shown_window.hpp"

namespace vexlo::app {
namespace {

namespace desktop = platform::desktop;

// Runs a shell command on another thread while this one keeps GTK answering; its output.
std::string run_pumping(const std::string& command) {
    auto reading = std::async(std::launch::async, [command] { return output_of(command); });
    while (reading.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return reading.get();
}

template <typename T> T wait_pumping(std::future<T> pending) {
    while (pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return pending.get();
}

TEST(PictureClipboard, AnotherProgramPastesTheSamePicture) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    desktop::MainThread::adopt(); // this thread is GTK's, as the program's main thread is
    const auto dir = test::scratch_dir("picture-clipboard");

    snip::Picture picture = snip::blank_picture(31, 17);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = static_cast<std::uint8_t>(i * 11 + i / 4);
    auto copied =
        wait_pumping(std::async(std::launch::async, [&] { return copy_image_to_clipboard(picture); }));
    ASSERT_TRUE(copied);
    EXPECT_EQ(desktop::clipboard_sequence(), *copied) << "still ours";

    const std::string png = run_pumping("xclip -selection clipboard -t image/png -o");
    std::ofstream(dir / "pasted.png", std::ios::binary)
        .write(png.data(), static_cast<std::streamsize>(png.size()));
    auto pasted = snip::decode_picture(dir / "pasted.png");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(pasted->w, 31u);
    EXPECT_EQ(pasted->h, 17u);
    EXPECT_EQ(pasted->rgba, picture.rgba) << "lossless, alpha kept";

    // Copied again on the main thread itself: a new number.
    auto again = copy_image_to_clipboard(snip::blank_picture(2, 2));
    ASSERT_TRUE(again);
    EXPECT_GT(*again, *copied);

    // Another program takes the clipboard: the count moves on, so our copy is known to be gone.
    run_pumping("printf other | xclip -selection clipboard -loops 1 >/dev/null 2>&1 &");
    for (int i = 0; i < 60000 && desktop::clipboard_sequence() == *again; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    EXPECT_NE(desktop::clipboard_sequence(), *again);
    EXPECT_EQ(run_pumping("xclip -selection clipboard -o"), "other");

    EXPECT_FALSE(copy_image_to_clipboard(snip::Picture{})) << "nothing to copy";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vexlo::app
