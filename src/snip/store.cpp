/*
 * Writes pairs of "<id>.png" and "<id>.json" into a folder, reads them back, and deletes the
 * oldest ones. keep_markup cuts the source to its crop and outline, then stores where that cut lay
 * and how large the source was; load_markup uses both to lay the cut back at its old place on a
 * canvas of the source's size, so the document's and mask's source coordinates still fit. Keeping,
 * loading and forgetting an entry all get their file names from markup_paths, which refuses an id
 * that store_id_ok rejects. What load_markup reads from disk is taken as possibly damaged: sizes
 * are checked before the memory for them is used.
 */
#include "snip/store.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace vexlo::snip {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The editor's document holds pasted pictures, so it may be large, but not without end.
constexpr std::size_t kMaxJsonBytes = 64u << 20;
// A pointer picture is a cursor: a few dozen pixels a side, never more than this.
constexpr std::uint32_t kMaxPointerSide = 1024;

void log_skipped(std::string_view id, std::string_view why) {
    log_line("snip store", "skipped the entry of {}: {}", id, why);
}

// The number and order of the points survive a round trip, since points_of reads a null coordinate
// back as NaN and doesn't drop its point.
json points_json(const std::vector<PointF>& points) {
    json out = json::array();
    for (const auto& p : points)
        out.push_back({p.x, p.y}); // a coordinate that isn't finite is written as null
    return out;
}

// None means the value is no array; an empty array gives an empty outline. [[1, 2], [null, 4], 7]
// gives (1, 2) and (NaN, 4): the 7 is no pair and is dropped.
std::optional<std::vector<PointF>> points_of(const json& value) {
    if (!value.is_array())
        return std::nullopt;
    const double nan = std::nan("");
    auto coordinate = [&](const json& v) { return v.is_number() ? v.get<double>() : nan; };
    std::vector<PointF> points;
    for (const auto& p : value)
        if (p.is_array() && p.size() >= 2)
            points.push_back({coordinate(p[0]), coordinate(p[1])});
    return points;
}

// The source cut to the crop, with what lies outside a freehand outline made wholly transparent,
// its colour included, so the store never holds what the snip cut away.
Picture kept_picture(const KeptSnip& snip) {
    const Rect& c = snip.crop;
    Picture cut = crop_picture(*snip.source, c.x, c.y, c.w, c.h);
    // Fewer than three points enclose no area, so such an outline is ignored and the whole crop is
    // kept.
    if (snip.mask && snip.mask->size() >= 3) {
        // The outline is in source pixels, while the cut starts at the clamped corner of the crop.
        // A crop at x = -10 starts at source column 0, so the outline moves by 0 and not by -10.
        const double x0 = std::clamp<std::int64_t>(c.x, 0, snip.source->w);
        const double y0 = std::clamp<std::int64_t>(c.y, 0, snip.source->h);
        std::vector<PointF> outline = *snip.mask;
        for (auto& p : outline)
            p.x -= x0, p.y -= y0;
        mask_picture(cut, outline);
        for (std::size_t i = 0; i < cut.rgba.size(); i += 4)
            if (cut.rgba[i + 3] == 0)
                std::fill_n(cut.rgba.begin() + static_cast<std::ptrdiff_t>(i), 3, 0);
    }
    return cut;
}

json markup_json(const KeptSnip& snip) {
    // The origin and size let load_markup rebuild the source's layout, so the origin is held at 0
    // or more like the cut itself. A scale that isn't finite is stored as null, which reads back
    // as 1.0.
    json markup = {
        {"doc", snip.doc},
        {"origin", {std::max(snip.crop.x, 0), std::max(snip.crop.y, 0)}},
        {"scale", std::isfinite(snip.scale) ? json(snip.scale) : json(nullptr)},
        {"size", {snip.source->w, snip.source->h}},
    };
    if (snip.mask)
        markup["mask"] = points_json(*snip.mask);
    if (snip.pointer)
        markup["pointer"] = {{"x", snip.pointer_x},
                             {"y", snip.pointer_y},
                             {"w", snip.pointer->w},
                             {"h", snip.pointer->h},
                             {"rgba", base64_encode(snip.pointer->rgba)}};
    return markup;
}

// The width and height a PNG file states in its header; none when it is no PNG, or no regular
// file: the store's files are opened as every reader of the user's folders opens one.
std::optional<std::array<std::uint32_t, 2>> png_size(const fs::path& path) {
    // The file's size needs no bound here, as only its first 24 bytes are read.
    auto file = open_regular_file(path, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
    std::array<unsigned char, 24> head{};
    if (!file || !*file || !(*file)->read_at(0, head.data(), head.size()))
        return std::nullopt;
    static constexpr std::array<unsigned char, 16> kStart{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                          0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (!std::equal(kStart.begin(), kStart.end(), head.begin()))
        return std::nullopt;
    // Big-endian: the bytes 0, 0, 7, 128 give 7 * 256 + 128 = 1920. Each shifted byte is widened
    // to unsigned first, so a high top byte can't shift into an int's sign bit.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
               std::uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    return std::array{be32(16), be32(20)};
}

// The object's member `key`, or null when it has none. Pointed to, not copied: copying a
// value walks it by recursion.
const json& member(const json& object, const char* key) {
    // Static, because the caller gets a reference that must outlive this call. A reference to a
    // found member lasts only as long as `object` does.
    static const json kNone;
    auto it = object.find(key);
    return it == object.end() ? kNone : *it;
}

// The sides are tested first, so the product can't wrap. The byte limit still matters on its own:
// 32767 × 32767 passes the side test but needs almost 4 GiB, while 16384 × 16384 needs exactly 1
// GiB and passes.
bool fits_limits(std::uint64_t w, std::uint64_t h) {
    return w <= store_max_side && h <= store_max_side && w * h * 4 <= store_max_bytes;
}

// Element i of an array as a signed integer cut to 32 bits; 0 when it is none.
std::int32_t origin_at(const json& array, std::size_t i) {
    // The cut keeps the low 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
    if (!array.is_array() || array.size() <= i || !array[i].is_number_integer())
        return 0;
    const auto bits = array[i].is_number_unsigned()
                          ? array[i].get<std::uint64_t>()
                          : static_cast<std::uint64_t>(array[i].get<std::int64_t>());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// Element i of an array as an unsigned integer; 0 when it is none or negative.
std::uint64_t size_at(const json& array, std::size_t i) {
    if (!array.is_array() || array.size() <= i || !array[i].is_number_unsigned())
        return 0;
    return array[i].get<std::uint64_t>();
}

// A damaged pointer picture costs only the pointer: the rest of the entry still loads. An entry
// without one returns at once and logs nothing.
void read_pointer(const json& value, std::string_view id, Markup& markup) {
    if (!value.is_object())
        return;
    const json &rgba = member(value, "rgba"), &jw = member(value, "w"), &jh = member(value, "h");
    const std::uint64_t w = jw.is_number_unsigned() ? jw.get<std::uint64_t>() : 0;
    const std::uint64_t h = jh.is_number_unsigned() ? jh.get<std::uint64_t>() : 0;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (w > 0 && h > 0 && w <= kMaxPointerSide && h <= kMaxPointerSide && rgba.is_string())
        bytes = base64_decode(rgba.get_ref<const std::string&>());
    // The decoded length must match the stated sides exactly, four bytes a pixel: 32 × 32 needs
    // 4096 bytes. The bound on the sides keeps this product small.
    if (!bytes || bytes->size() != w * h * 4) {
        log_skipped(id, "its pointer picture is damaged");
        return;
    }
    markup.pointer = std::make_shared<const Picture>(
        Picture{std::move(*bytes), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
    markup.pointer_x = rounded_i32(member(value, "x")).value_or(0);
    markup.pointer_y = rounded_i32(member(value, "y")).value_or(0);
}

} // namespace

std::optional<fs::path> store_dir() {
    auto data = data_dir();
    if (!data)
        return std::nullopt;
    return *data / "snips";
}

bool store_id_ok(std::string_view id) {
    // 240 bytes plus ".json" make 245, which stays under the 255 bytes that common Linux file
    // systems allow for a name, with room for a short temporary suffix. ".." is refused anywhere,
    // so "a..b" fails too.
    return !id.empty() && id.size() <= 240 && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos && id.find("..") == std::string_view::npos;
}

std::optional<MarkupPaths> markup_paths(const fs::path& dir, std::string_view id) {
    if (!store_id_ok(id))
        return std::nullopt;
    // The extension is appended, not swapped in, so "a.b" becomes "a.b.json" and prune_store gets
    // "a.b" back from its stem.
    const std::string stem(id);
    return MarkupPaths{dir / (stem + ".png"), dir / (stem + ".json")};
}

Result<void> keep_markup(const fs::path& dir, const KeptSnip& snip) {
    auto paths = markup_paths(dir, snip.id);
    if (!paths)
        return fail(fmt::format("\"{}\" can't name a file of the store.", snip.id));
    if (!snip.source)
        return fail("The snip has no picture.");
    VEXLO_TRY(make_private_dir(dir));
    // The picture goes first because the document is what makes an entry count: load_markup and
    // prune_store both start from the JSON file.
    VEXLO_TRY(save_image(paths->png, kept_picture(snip)));
    // Text that isn't valid UTF-8 gets replacement characters; the default handler would throw
    // instead.
    const std::string text = markup_json(snip).dump(-1, ' ', false, json::error_handler_t::replace);
    return write_file_atomic(paths->json, text);
}

void prune_store(const fs::path& dir, std::size_t keep) {
    struct Entry {
        fs::file_time_type written;
        std::string stem;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // An error partway ends the listing, and pruning goes on with what was seen. That still spares
    // the `keep` newest, as whatever is forgotten has at least `keep` entries no older than
    // itself.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        // A separate error code, so one unreadable file is passed over without ending the loop.
        std::error_code entry_ec;
        if (path.extension().native() != ".json" || !it->is_regular_file(entry_ec))
            continue;
        const auto written = it->last_write_time(entry_ec);
        if (!entry_ec)
            entries.push_back({written, path.stem().string()});
    }
    if (entries.size() <= keep)
        return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.written > b.written; });
    // Newest first, so 203 entries with `keep` at 200 lose indexes 200 to 202.
    for (std::size_t i = keep; i < entries.size(); ++i)
        forget_markup(dir, entries[i].stem);
}

std::optional<Markup> load_markup(const fs::path& dir, std::string_view id) {
    auto paths = markup_paths(dir, id);
    if (!paths)
        return std::nullopt;
    auto text = read_regular_file(paths->json, kMaxJsonBytes, Links::Refuse);
    if (!text) {
        log_skipped(id, text.error());
        return std::nullopt;
    }
    std::error_code ec;
    if (!*text || !fs::exists(paths->png, ec))
        return std::nullopt; // no entry, or its picture was deleted by hand
    // Bounded in depth: a document nested past it is refused before anything walks over it.
    std::optional<json> parsed = parse_json(**text);
    if (!parsed || !parsed->is_object()) {
        log_skipped(id, "its document can't be read");
        return std::nullopt;
    }
    // The header is read before decoding, so an oversized picture is refused before its pixels are
    // unpacked.
    const auto png = png_size(paths->png);
    if (!png || !fits_limits((*png)[0], (*png)[1])) {
        log_skipped(id, png ? "its picture is too large" : "its picture is no PNG");
        return std::nullopt;
    }
    auto picture = decode_picture(paths->png);
    if (!picture) {
        log_skipped(id, picture.error());
        return std::nullopt;
    }
    json& stored = *parsed;
    const json &origin = member(stored, "origin"), &size = member(stored, "size");
    const std::int32_t ox = origin_at(origin, 0), oy = origin_at(origin, 1);
    // A missing size counts as 1, and the canvas then just reaches the picture's far edge: origin
    // 300 and width 400 give 700. A stated width of 1920 is larger and wins. Either way the canvas
    // is at least one pixel a side.
    const std::uint64_t sw = std::max<std::uint64_t>(size_at(size, 0), 1);
    const std::uint64_t sh = std::max<std::uint64_t>(size_at(size, 1), 1);
    // Checked before the sums so that no crafted number wraps around.
    const std::uint64_t w = std::max<std::int64_t>(std::min<std::uint64_t>(sw, store_max_side + 1ull),
                                                   std::int64_t{ox} + picture->w);
    const std::uint64_t h = std::max<std::int64_t>(std::min<std::uint64_t>(sh, store_max_side + 1ull),
                                                   std::int64_t{oy} + picture->h);
    // A stated side past the limit was cut to 32768, one more than is allowed, so it is refused
    // here and not quietly shrunk.
    if (!fits_limits(w, h)) {
        log_skipped(id, "its source is too large");
        return std::nullopt;
    }
    Picture canvas = blank_picture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    blend_picture(canvas, *picture, ox, oy);

    Markup markup;
    markup.canvas = std::make_shared<const Picture>(std::move(canvas));
    // Moved out to spare a deep copy; the members read after it are separate values and stay
    // intact.
    if (auto doc = stored.find("doc"); doc != stored.end())
        markup.doc = std::move(*doc);
    const json& scale = member(stored, "scale");
    markup.scale = scale.is_number() ? scale.get<double>() : 1.0;
    markup.mask = points_of(member(stored, "mask"));
    read_pointer(member(stored, "pointer"), id, markup);
    return markup;
}

void forget_markup(const fs::path& dir, std::string_view id) {
    auto paths = markup_paths(dir, id);
    if (!paths)
        return;
    std::error_code ec;
    // The document goes first: if only this removal happens, the picture left behind no longer
    // loads as an entry. A failure here doesn't stop the second removal.
    fs::remove(paths->json, ec);
    fs::remove(paths->png, ec);
}

} // namespace vexlo::snip
