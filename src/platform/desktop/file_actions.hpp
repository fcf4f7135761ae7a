#pragma once
// The desktop's own tools for a file: its default program, the file manager, the Trash and
// the clipboard.
//
//     desktop::show_in_folder(path, [](Result<void> shown) { ... });  // main thread
//     if (auto moved = desktop::recycle(path); !moved)                // any thread
//         return fail(moved.error());
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::desktop {

// How opening went, told once on the main thread: a sentence for the user when the desktop has
// no program for that kind of file ("No program is set to open folders."), told at once, or
// when its program couldn't be started; else success, once the program has been started.
using Opened = std::move_only_function<void(Result<void>)>;

// Opens the file in the desktop's default program for its type (GIO's default application,
// asked first). Main thread.
void open_file(const std::filesystem::path& path, Opened done = {});

// Creates the folder (a failure is ignored), so one nothing was saved to yet still opens,
// then opens it in the desktop's program for folders. Main thread.
void open_folder(const std::filesystem::path& folder, Opened done = {});

// Shows the file selected in the file manager (org.freedesktop.FileManager1.ShowItems over the
// session bus), else opens its folder as open_folder does. Main thread: the answer comes on
// its loop.
void show_in_folder(const std::filesystem::path& path, Opened done = {});

// For an answer that may wait: runs `open` on the main thread and waits for how it went (the
// program started, or the sentence why not). Any thread but the main one, holding no lock.
[[nodiscard]] Result<void> answer_when_done(void (*open)(const std::filesystem::path&, Opened),
                                            const std::filesystem::path& path);

// Moves the file to the Trash. The error is the system's text. Any thread.
[[nodiscard]] Result<void> recycle(const std::filesystem::path& path);

// Puts the file on the clipboard for pasting in a file manager (text/uri-list and
// x-special/gnome-copied-files). False when the clipboard could not be taken. Main thread.
[[nodiscard]] bool copy_file_to_clipboard(const std::filesystem::path& path);

// Puts UTF-8 text on the clipboard. Main thread.
[[nodiscard]] bool copy_text_to_clipboard(std::string_view text);

// Puts a picture, already encoded as PNG, on the clipboard as image/png. False when the
// clipboard could not be taken. Main thread.
[[nodiscard]] bool copy_png_to_clipboard(std::vector<std::uint8_t> png);

// A count of the program's own clipboard changes: it moves on each time the program puts
// something on the clipboard, and when a picture it put there is replaced, by another program
// or by itself. Equal to the count right after a copy while that copy is still there. Any thread.
std::uint32_t clipboard_sequence();

// Hands what the program put on the clipboard to the clipboard manager, when one runs, so it
// can still be pasted once the program has ended. Any thread: when the program has put nothing
// there it returns at once; else the main thread does it, and this waits for the manager's
// answer (GTK gives up after a few seconds). Never call it while the main thread waits on you.
void store_clipboard();

} // namespace vexlo::platform::desktop
