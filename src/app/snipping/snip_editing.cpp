/*
 * Serves the editor and the card: it describes the open snips, takes in the editor's flattened
 * picture and reads text from a snip. A save goes through fixed steps: check the request, replace
 * the picture in the state and take a place in the snip's write queue under one lock, refresh the
 * clipboard, then wait for that place and write the file. Slow work such as copying, writing and
 * recognition runs without the state lock, on shared pictures that outlive a snip closed
 * meanwhile.
 */
#include "app/snipping/snip_editing.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/snipping/picture_clipboard.hpp"
#include "app/snipping/snip_store.hpp"
#include "platform/desktop/file_actions.hpp"
#include "snip/ocr.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kNotOpen = "That snip isn't open any more.";

// A snip id as the page names it: any text without control characters. The header travels
// percent-encoded, so names beyond ASCII ("Café") arrive whole.
bool id_named(const std::string& id) {
    return !id.empty() && std::ranges::none_of(id, [](char c) {
        // Where char is signed, the bytes of "é" (0xC3 0xA9) are negative and would count as below
        // 32, so they are compared as unsigned. A tab is let through.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && c != '\t') || byte == 127;
    });
}

} // namespace

json edit_session_cmd(App& app) {
    auto st = app.state.lock();
    json snips = json::array();
    const OpenSnip* last = nullptr;
    for (const auto& snip : st->open_snips)
        if (snip.in_session) {
            snips.push_back(snip_meta(snip));
            last = &snip;
        }
    json current = st->editor_current ? json(*st->editor_current) : last ? json(last->id) : json(nullptr);
    return {{"current", std::move(current)}, {"snips", std::move(snips)}};
}

json card_info_cmd(App& app) {
    auto st = app.state.lock();
    if (!st->card_current)
        return nullptr;
    const OpenSnip* snip = find_open_snip_locked(*st, *st->card_current);
    // The answer's size is the flattened picture's, so a snip without one can't be described to
    // the card.
    if (!snip || !snip->flat)
        return nullptr;
    json meta = snip_meta(*snip);
    meta["flat"] = {{"w", snip->flat->w}, {"h", snip->flat->h}};
    meta["folder"] = snips_dir(st->settings).string();
    return meta;
}

// Zero doubles as the error value, which works because snip_save_cmd refuses a width or height of
// zero. "+640" gives 640, while "+", "12px" and "4294967296" give 0.
std::uint32_t header_u32(const std::map<std::string, std::string>& headers, const std::string& key) {
    auto it = headers.find(key);
    if (it == headers.end())
        return 0;
    std::string_view text = it->second;
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the value stays within 32 bits before the next step and ten
        // times it can't overflow 64 bits.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return 0;
    }
    return static_cast<std::uint32_t>(value);
}

Result<json> snip_save_cmd(App& app, const SnipSave& request) {
    if (request.json_body)
        return fail("No picture came with it.");
    auto id_header = request.headers.find("id");
    if (id_header == request.headers.end() || !id_named(id_header->second))
        return fail("No snip was named.");
    const std::string& id = id_header->second;
    const std::uint64_t w = header_u32(request.headers, "w"), h = header_u32(request.headers, "h");
    // w × h × 4 can pass 64 bits (2^31 × 2^31 × 4 wraps to 0, the size of an empty body).
    std::uint64_t bytes = 0;
    // Both sides are below 2^32, so w × h itself fits in 64 bits and only the step to bytes needs
    // the check. A picture of 100 × 50 must come with exactly 20,000 bytes.
    if (w == 0 || h == 0 || __builtin_mul_overflow(w * h, std::uint64_t{4}, &bytes) ||
        request.body.size() != bytes)
        return fail("The picture is the wrong size.");
    auto picture = std::make_shared<const snip::Picture>(
        snip::Picture{request.body, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
    auto copy_header = request.headers.find("copy");
    const bool copy_asked = copy_header != request.headers.end() && copy_header->second == "1";

    // Equal to the number kept with the last copy, it means nothing else has been put on the
    // clipboard since. If 41 was kept and it is still 41, the old picture is replaced; at any
    // other number the clipboard is left alone.
    const std::uint32_t sequence = platform::desktop::clipboard_sequence();
    std::optional<fs::path> path;
    bool still_copied = false;
    // Optional so that the place can be taken under the lock below and held beyond it, until the
    // command returns.
    std::optional<SnipTurn> turn;
    {
        auto st = app.state.lock();
        still_copied = st->last_copied && st->last_copied->id == id && st->last_copied->sequence == sequence;
        OpenSnip* snip = find_open_snip_locked(*st, id);
        if (!snip)
            return fail(kNotOpen);
        snip->flat = picture;
        path = snip->path;
        // The place in the snip's line is taken now, in the order the saves came.
        if (path)
            turn.emplace(id);
    }

    bool copied = false;
    // The clipboard holds an earlier picture of this snip that couldn't be replaced: the editor
    // warns then that what was just covered may still be pasted from there.
    bool older_on_clipboard = false;
    if (copy_asked || still_copied) {
        // The state lock is free while the picture is copied, so the snip may be closed by then
        // and is looked up again.
        if (auto copy = copy_image_to_clipboard(*picture)) {
            auto st = app.state.lock();
            st->last_copied = LastCopied{id, *copy};
            if (OpenSnip* snip = find_open_snip_locked(*st, id))
                snip->copied = true;
            copied = true;
        } else if (copy_asked) {
            // Only a copy the user asked for fails the command; one that merely refreshes the
            // clipboard is reported in the answer, and the save goes on.
            return fail("Couldn't copy it. Another app may be using the clipboard.");
        } else {
            older_on_clipboard = true;
        }
    }
    const auto answer = [&](json path_value) {
        return json{
            {"copied", copied}, {"path", std::move(path_value)}, {"olderOnClipboard", older_on_clipboard}};
    };
    if (!path)
        return answer(nullptr);
    // The path and the turn were set under one lock, so a snip with a path has its turn here.
    turn->wait();
    std::error_code ec;
    if (!fs::exists(*path, ec))
        return answer(nullptr);
    // Counted while it writes, so an update doesn't end the program under it.
    ++app.state.lock()->snip_saves;
    auto saved = snip::save_image(*path, *picture, FileAccess::Shared);
    // Lowered before the result is looked at, so a failed write doesn't stay counted. Each of
    // these two locks ends with its statement, and the write between them runs unlocked.
    --app.state.lock()->snip_saves;
    if (!saved)
        return fail(saved.error());
    return answer(path->string());
}

Result<json> snip_text_cmd(App& app, const std::string& id, const json& crop) {
    snip::SharedPicture source;
    {
        auto st = app.state.lock();
        const OpenSnip* snip = find_open_snip_locked(*st, id);
        if (!snip)
            return fail(kNotOpen);
        source = snip->source;
    }
    // A snip without a source answers with empty lists, not with an error.
    if (!source)
        return json{{"lines", json::array()}, {"found", json::array()}};
    auto read = snip::read_text(*source, snip::ocr_crop(crop));
    if (!read)
        return fail(read.error());
    return snip::to_json(*read);
}

} // namespace vexlo::app
