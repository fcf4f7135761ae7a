#pragma once
// The commands the snip editor and the post-snip card call about open snips: which snips the
// editor shows (edit_session), which one the card shows (card_info), storing the editor's
// flattened picture (snip_save) and reading a snip's text (snip_text). None is called with the
// state lock held; each takes it only for short looks at the open snips.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_types.hpp"
#include "base/result.hpp"

namespace vexlo::app {

// {current, snips}: the SnipMeta of every snip in the editor's session, in the order they were
// opened, and the one to show first (editor_current, else the last of them, else null). Any thread.
nlohmann::json edit_session_cmd(App& app);

// The SnipMeta of the card's snip with its flat {w, h} and the snips folder, or null when the
// card has no snip, or it isn't open, or it has no flattened picture. Any thread.
nlohmann::json card_info_cmd(App& app);

// A raw snip_save request: the editor's flattened picture as RGBA bytes, and the headers
// (already percent-decoded) id, w, h and copy.
struct SnipSave {
    bool json_body = false; // the page sent JSON instead of bytes
    std::vector<std::uint8_t> body;
    std::map<std::string, std::string> headers;
};

// A header as an unsigned 32-bit decimal number with an optional leading "+"; 0 for anything
// else, an overflow included.
std::uint32_t header_u32(const std::map<std::string, std::string>& headers, const std::string& key);

// Makes the picture the snip's flattened picture, copies it when asked or while the clipboard
// still holds this snip's last copy, and writes it over the snip's saved file, after the writes
// to that snip queued before it. A saved file that has gone (deleted, or moved to the Trash) is
// not written back: the answer's path is then null. Answers {copied, path, olderOnClipboard}, the
// last true when the clipboard still holds an earlier picture of the snip that couldn't be
// replaced. Task-pool thread.
[[nodiscard]] Result<nlohmann::json> snip_save_cmd(App& app, const SnipSave& request);

// The text of the open snip `id` inside `crop` with its sensitive pieces tagged:
// {lines, found}. Blocks while recognition runs; task-pool thread.
[[nodiscard]] Result<nlohmann::json> snip_text_cmd(App& app, const std::string& id,
                                                   const nlohmann::json& crop);

} // namespace vexlo::app
