#pragma once
// The tray icon and its menu, as a StatusNotifierItem with its menu exported over D-Bus.
//
//     auto tray = Tray::create({.id = "tray", .picture_dir = dir, .entries = entries,
//                               .title = "Vexlo · Ready", .on_choice = [](std::string_view id) { ... }});
//     tray.value()->set_text("record", {"Stop and save", "ctrl+alt+r"});
//
// Such an icon has no tooltip and no left click: the title stands in for the tooltip. Main
// thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexlo::platform::desktop {

// The four pictures of the icon, 32 x 32, drawn by the program.
enum class TrayPicture { Ready, Recording, Paused, Clips };

// What an item says: its label, and the keys of the shortcut that runs it elsewhere
// ("ctrl+alt+r"), shown beside the label.
struct TrayText {
    std::string label;
    std::optional<std::string> shortcut;
    bool operator==(const TrayText&) const = default;
};

struct TrayEntry {
    enum class Kind { Item, Check, Separator };
    Kind kind = Kind::Item;
    std::string id; // empty for a separator
    TrayText text;
    bool enabled = true;
    bool checked = false;
};

struct TrayOptions {
    std::string id;
    std::filesystem::path picture_dir; // where the pictures are written for the icon host
    std::span<const TrayEntry> entries;
    TrayPicture picture = TrayPicture::Ready;
    std::string title;
    // Called with the entry's id when the user chooses it, on the main thread. A check item
    // keeps its mark until set_checked changes it.
    std::function<void(std::string_view id)> on_choice;
    // Called on the main thread when tray_shown() may have changed.
    std::function<void()> on_shown_changed;
};

class Tray {
  public:
    // Writes the pictures into `picture_dir` (created when missing) and shows the icon once the
    // session bus answers (a bus not up yet is asked again for a while). The tray lives until the
    // program ends.
    [[nodiscard]] static Result<Tray*> create(TrayOptions options);

    void set_picture(TrayPicture picture);
    void set_title(std::string_view title);
    // By entry id; an unknown id is ignored.
    void set_text(std::string_view id, const TrayText& text);
    void set_enabled(std::string_view id, bool enabled);
    void set_checked(std::string_view id, bool checked);

    struct Impl;
    ~Tray();

  private:
    Tray();
    std::unique_ptr<Impl> m_impl;
};

// Whether something on this desktop shows the tray icon: a status-notifier host took it, or an
// XEmbed system tray runs. False before the tray is made. Any thread.
bool tray_shown();

// Whether this desktop has something to show a tray icon in, asked now rather than waited
// for: a status-notifier host registered with the watcher on the session bus, or an XEmbed
// system tray on the screen. Main thread.
bool tray_host_present();

// The picture as a PNG file's bytes. Pure apart from drawing.
std::string tray_picture_png(TrayPicture picture);

} // namespace vexlo::platform::desktop
