#include "app/snipping/saved_snips.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#include "app/core/folders.hpp"
#include "app/core/named_rows.hpp"
#include "app/core/places.hpp"
#include "app/core/snips.hpp"
#include "app/core/state.hpp"
#include "app/snipping/editor_window.hpp"
#include "app/snipping/picture_clipboard.hpp"
#include "app/snipping/pins.hpp"
#include "app/snipping/snip_store.hpp"
#include "base/log.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "review/recording_paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
namespace desktop = platform::desktop;
using desktop::MainThread;

namespace {

constexpr std::size_t kListed = 12;
constexpr std::uint32_t kThumbSide = 144;
constexpr std::string_view kSavedSnipCopyFailed = "Couldn't copy it. Another app may be using the clipboard.";

// The picture shrunk to fit 144 × 144 and laid on black, as the menu's tiles show it: opaque,
// so the colour a freehand snip keeps under its cut-away parts never shows. It is shrunk while
// it is read, so a large picture costs no more memory than its thumbnail; one that can't be
// read, or too large to, gets none and the menu shows its plain snip symbol.
std::optional<review::Thumb> thumbnail(const fs::path& path) {
    auto picture = snip::decode_thumbnail(path, kThumbSide);
    if (!picture) {
        log_line("saved snips", "no thumbnail for {}: {}", path.filename().string(), picture.error());
        return std::nullopt;
    }
    snip::Picture small = std::move(*picture);
    for (std::size_t i = 0; i + 3 < small.rgba.size(); i += 4) {
        const unsigned a = small.rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            small.rgba[i + c] = static_cast<std::uint8_t>(small.rgba[i + c] * a / 255);
        small.rgba[i + 3] = 255;
    }
    return review::Thumb{small.w, small.h, review::base64_encode(small.rgba)};
}

// Thumbnails made lately, kept while a file's size and modification time stay the same, so
// opening the menu again decodes only the snips that changed.
struct MadeThumb {
    std::uint64_t bytes = 0;
    std::int64_t modified_ns = 0;
    std::optional<review::Thumb> thumb;
};
std::mutex g_thumbs_mutex; // guards g_thumbs; never held while a file is read
std::unordered_map<std::string, MadeThumb> g_thumbs;

std::optional<review::Thumb> cached_thumbnail(const review::ListedFile& file) {
    {
        std::scoped_lock lock(g_thumbs_mutex);
        if (auto it = g_thumbs.find(file.path.native()); it != g_thumbs.end() &&
                                                         it->second.bytes == file.bytes &&
                                                         it->second.modified_ns == file.modified_ns)
            return it->second.thumb;
    }
    auto thumb = thumbnail(file.path);
    std::scoped_lock lock(g_thumbs_mutex);
    if (g_thumbs.size() > 4 * kListed)
        g_thumbs.clear();
    g_thumbs[file.path.native()] = {file.bytes, file.modified_ns, thumb};
    return thumb;
}

// --- Actions on one checked snip file ---

using SnipFileAction = Result<void> (*)(App& app, const fs::path& path, const std::string& id);

// The editor's open snip of that id is reused, and so is the card's: two open snips never share
// an id, so closing the card can't take the editor's snip away.
Result<void> open_action(App& app, const fs::path& path, const std::string& id) {
    const auto take_open = [&] {
        auto st = app.state.lock();
        OpenSnip* open = find_open_snip_locked(*st, id);
        if (open) {
            open->in_session = true;
            st->editor_current = id;
        }
        return open != nullptr;
    };
    if (!take_open()) {
        auto reopened = reopen_snip(path, id);
        if (!reopened)
            return fail(reopened.error());
        auto st = app.state.lock();
        // Another "open" of the same file may have come first while this one read it.
        if (OpenSnip* open = find_open_snip_locked(*st, id))
            open->in_session = true;
        else
            st->open_snips.push_back(std::move(*reopened));
        st->editor_current = id;
    }
    MainThread::post([&app] { open_editor(app); });
    return {};
}

Result<void> copy_action(App&, const fs::path& path, const std::string&) {
    auto picture = VEXLO_TRY(snip::decode_picture(path));
    if (!copy_image_to_clipboard(picture))
        return fail(std::string(kSavedSnipCopyFailed));
    return {};
}

Result<void> show_action(App&, const fs::path& path, const std::string&) {
    return desktop::answer_when_done(desktop::show_in_folder, path);
}

Result<void> pin_action(App& app, const fs::path& path, const std::string& id) {
    auto picture = VEXLO_TRY(snip::decode_picture(path));
    pin_snip(app, std::make_shared<const snip::Picture>(std::move(picture)), saved_snip_scale(id));
    return {};
}

// Waits for the snip's queued saves, so none of them lands after the file went to the Trash.
Result<void> delete_action(App&, const fs::path& path, const std::string& id) {
    SnipTurn turn(id);
    turn.wait();
    if (!desktop::recycle(path))
        return fail(std::string(review::kDeleteFailed));
    forget_markup(id);
    return {};
}

constexpr std::array<NamedRow<SnipFileAction>, 5> kSnipFileActions{{
    {"open", open_action},
    {"copy", copy_action},
    {"show", show_action},
    {"pin", pin_action},
    {"delete", delete_action},
}};

} // namespace

bool is_snip_file(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::vector<review::RecentItem> list_saved_snips(const fs::path& folder) {
    std::vector<review::RecentItem> items;
    for (const auto& file : review::newest_files(folder, kListed, is_snip_file)) {
        review::RecentItem item;
        item.path = review::path_key(file.path);
        item.name = review::stem_text(file.path);
        item.megabytes = static_cast<double>(file.bytes) / 1'000'000;
        item.modified = std::max<std::int64_t>(file.modified_ns / 1'000'000, 0);
        item.thumb = cached_thumbnail(file);
        items.push_back(std::move(item));
    }
    return items;
}

double saved_snip_scale(std::string_view id) {
    auto markup = load_markup(id);
    return markup ? markup->scale : 1.0;
}

nlohmann::ordered_json list_snips_cmd(App& app) {
    const auto items = list_saved_snips(folder_of(app, snips_dir));
    return review::serialize_recent_items(items);
}

Result<void> recent_snip_cmd(App& app, std::string_view action, std::string_view path) {
    const fs::path folders[] = {folder_of(app, snips_dir)};
    auto file = review::check_listed_path(path, folders, is_snip_file, kSnipGone);
    if (!file)
        return fail(file.error());
    const auto* row = find_row(kSnipFileActions, action);
    if (!row)
        return {};
    return row->run(app, *file, review::stem_text(*file));
}

} // namespace vexlo::app
