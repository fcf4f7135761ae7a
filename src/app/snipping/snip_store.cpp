#include "app/snipping/snip_store.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "snip/unix_time.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// The lines of writes, one per snip id with a place taken; a line goes once it is empty.
struct Line {
    std::uint64_t next = 0;           // the ticket the next place gets
    std::uint64_t serving = 0;        // the ticket whose turn it is
    std::set<std::uint64_t> given_up; // places left before their turn came
};

std::mutex g_lines_lock; // guards g_lines
std::condition_variable g_lines_changed;
std::map<std::string, Line, std::less<>> g_lines;

// How many keeps each snip has had started, so a keep whose document a later one replaces
// writes nothing: the later keep writes the newer document.
std::mutex g_keeps_lock; // guards g_keeps
std::map<std::string, std::uint64_t, std::less<>> g_keeps;

// Whether keep number `keep` of `id` is the newest one started; the newest forgets the count.
bool newest_keep(const std::string& id, std::uint64_t keep) {
    std::scoped_lock lock(g_keeps_lock);
    auto it = g_keeps.find(id);
    if (it == g_keeps.end() || it->second != keep)
        return false;
    g_keeps.erase(it);
    return true;
}

snip::Rect whole(const snip::Picture& picture) {
    return {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(picture.w, INT32_MAX)),
            static_cast<std::int32_t>(std::min<std::uint32_t>(picture.h, INT32_MAX))};
}

// Documents past this size are read into so many small blocks that they are handed back to
// the system once freed.
constexpr std::uintmax_t kBigDocumentBytes = 1 << 20;

// The body of one keep, which owns what it was given: all of it is freed when this returns.
// Gives whether the document it kept is a big one.
bool keep_in_store(SnipTurn turn, snip::KeptSnip kept, const fs::path& file, std::uint64_t keep) {
    turn.wait();
    if (!newest_keep(kept.id, keep))
        return false;
    // A snip deleted meanwhile keeps nothing: its entry was forgotten.
    std::error_code ec;
    if (!fs::exists(file, ec))
        return false;
    // The data folder is made private (0700) before the store inside it.
    auto data = ensure_data_dir();
    auto done = data ? snip::keep_markup(*data / "snips", kept) : Result<void>(fail(data.error()));
    if (!done) {
        log_text(fmt::format("couldn't keep the snip's markup: {}", done.error()));
        return false;
    }
    snip::prune_store(*data / "snips");
    const auto paths = snip::markup_paths(*data / "snips", kept.id);
    return paths && fs::file_size(paths->json, ec) > kBigDocumentBytes && !ec;
}

} // namespace

SnipTurn::SnipTurn(std::string id) : m_id(std::move(id)) {
    std::scoped_lock lock(g_lines_lock);
    m_ticket = g_lines[m_id].next++;
}

SnipTurn::SnipTurn(SnipTurn&& other) noexcept
    : m_id(std::move(other.m_id)), m_ticket(other.m_ticket), m_waited(other.m_waited),
      m_moved(other.m_moved) {
    other.m_moved = true;
}

void SnipTurn::wait() {
    if (m_moved || m_waited)
        return;
    std::unique_lock lock(g_lines_lock);
    g_lines_changed.wait(lock, [&] { return g_lines[m_id].serving == m_ticket; });
    m_waited = true;
}

SnipTurn::~SnipTurn() {
    if (m_moved)
        return;
    std::scoped_lock lock(g_lines_lock);
    auto it = g_lines.find(m_id);
    Line& line = it->second;
    // A place given up before its turn is skipped when the turn comes, so leaving never waits.
    if (line.serving != m_ticket) {
        line.given_up.insert(m_ticket);
        return;
    }
    ++line.serving;
    while (line.given_up.erase(line.serving))
        ++line.serving;
    if (line.serving == line.next)
        g_lines.erase(it);
    g_lines_changed.notify_all();
}

void keep_markup_thread(App& app, const OpenSnip& snip, snip::Rect crop) {
    if (!snip.path || !snip.source)
        return;
    snip::KeptSnip kept{.id = snip.id,
                        .doc = snip.doc.value_or(nullptr),
                        .source = snip.source,
                        .scale = snip.scale,
                        .crop = crop,
                        .mask = snip.mask,
                        .pointer = snip.pointer,
                        .pointer_x = snip.pointer_x,
                        .pointer_y = snip.pointer_y};
    SnipTurn turn(snip.id);
    std::uint64_t keep = 0;
    {
        std::scoped_lock lock(g_keeps_lock);
        keep = ++g_keeps[snip.id];
    }
    try {
        app.jobs.start("snip-keep",
                       [turn = std::move(turn), kept = std::move(kept), file = *snip.path, keep]() mutable {
                           const bool big = keep_in_store(std::move(turn), std::move(kept), file, keep);
                           // Its copies of a big document are freed by now, in many small blocks.
                           if (big)
                               release_free_memory();
                       });
    } catch (const std::system_error& e) {
        log_text(fmt::format("couldn't keep the snip's markup: {}", e.what()));
    }
}

std::optional<snip::Markup> load_markup(std::string_view id) {
    auto dir = snip::store_dir();
    return dir ? snip::load_markup(*dir, id) : std::nullopt;
}

void forget_markup(std::string_view id) {
    if (auto dir = snip::store_dir())
        snip::forget_markup(*dir, id);
}

Result<OpenSnip> reopen_snip(const fs::path& path, const std::string& id) {
    OpenSnip snip;
    snip.id = id;
    snip.path = path;
    auto flat = snip::decode_picture(path);
    if (auto markup = load_markup(id)) {
        snip.source = markup->canvas;
        if (!markup->doc.is_null())
            snip.doc = std::move(markup->doc);
        snip.scale = markup->scale;
        snip.crop = snip::crop_of_doc(snip.doc.value_or(nullptr), whole(*snip.source));
        snip.mask = std::move(markup->mask);
        snip.pointer = std::move(markup->pointer);
        snip.pointer_x = markup->pointer_x, snip.pointer_y = markup->pointer_y;
    } else {
        if (!flat)
            return fail(flat.error());
        snip.source = std::make_shared<const snip::Picture>(*flat);
        snip.crop = whole(*snip.source);
    }
    if (flat)
        snip.flat = std::make_shared<const snip::Picture>(std::move(*flat));
    snip.at = snip::unix_ms_now();
    if (auto primary = x11_monitor(std::nullopt))
        snip.monitor = primary->handle;
    snip.reopened = true;
    snip.in_session = true;
    return snip;
}

} // namespace vexlo::app
