#pragma once
// The snip store as the rest of the program uses it (the files themselves are snip/store):
// keeping an open snip's markup whenever the editor stores a new document, reading it back,
// turning a saved snip file into an open snip again, and forgetting it when the snip is deleted.
//
// Every write that concerns one snip id (its store entry, its saved file, deleting it) waits
// its turn in that id's line, first come first served, so two of them never overlap:
//
//     SnipTurn turn(snip.id);   // taken in arrival order; waits for the writes queued before it
//     ... write or delete ...
//
// None of these functions may be called while holding the state lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_types.hpp"
#include "app/core/snips.hpp"
#include "base/result.hpp"
#include "snip/picture.hpp"
#include "snip/store.hpp"

namespace vexlo::app {

// One place in the line of writes to the snip `id`. The constructor takes the place without
// waiting; wait() returns once every place taken before it has been left; the destructor leaves
// it, or gives it up when its turn hasn't come, and never waits. Any thread; places may be
// taken under the state lock, but never waited for under it.
class SnipTurn {
  public:
    explicit SnipTurn(std::string id);
    SnipTurn(SnipTurn&&) noexcept;
    SnipTurn& operator=(SnipTurn&&) = delete;
    SnipTurn(const SnipTurn&) = delete;
    SnipTurn& operator=(const SnipTurn&) = delete;
    ~SnipTurn();
    void wait();

  private:
    std::string m_id;
    std::uint64_t m_ticket = 0;
    bool m_waited = false;
    bool m_moved = false;
};

// Keeps the markup of `snip` (its current document, source, scale, mask and pointer) in the
// store, cutting the source to `crop`, on a thread of its own; returns at once. The keep waits
// its turn in the snip's line, writes nothing when a later keep of the snip has started (that
// one writes the newer document) or when the snip's saved file has gone meanwhile (deleted, or
// moved to the Trash), and logs its failures ("couldn't keep the snip's markup: ").
// The caller holds the state lock (snip_doc), so the turn is taken in the order documents arrive.
void keep_markup_thread(App& app, const OpenSnip& snip, snip::Rect crop);

// The store entry of `id` in the store folder; none when there is no readable one. Any thread.
std::optional<snip::Markup> load_markup(std::string_view id);

// A saved snip file as an open snip (not yet registered): with its kept source, document,
// crop, scale, mask and pointer when the store has an entry for `id`, else from the file alone.
// Fails with the decoder's sentence when there is no entry and the file can't be read.
[[nodiscard]] Result<OpenSnip> reopen_snip(const std::filesystem::path& path, const std::string& id);

// Deletes the store entry of `id`; ignores every failure. Any thread.
void forget_markup(std::string_view id);

} // namespace vexlo::app
