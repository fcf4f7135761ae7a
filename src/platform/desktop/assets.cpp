/*
 * Turns a page's request path into an entry of the sorted table and unpacks that entry's Brotli
 * stream into a fresh string. Nothing is cached, so each request decodes again.
 */
#include "platform/desktop/assets.hpp"

#include <algorithm>
#include <brotli/decode.h>

namespace vexlo::platform::desktop {

namespace {

const Asset* find(const AssetTable& table, std::string_view path) {
    // Binary search gives the first entry not below `path`, which may be another one, hence the
    // equality check.
    auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == table.assets.end() || it->path != path)
        return nullptr;
    return &*it;
}

} // namespace

std::optional<std::string> decode_asset(const Asset& asset) {
    std::string out(asset.decoded_bytes, '\0');
    size_t size = out.size();
    auto r = BrotliDecoderDecompress(asset.stored_bytes, asset.stored, &size,
                                     reinterpret_cast<uint8_t*>(out.data()));
    // `size` comes back as the count written; fewer bytes than expected would leave zeros at the
    // end.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_bytes)
        return std::nullopt;
    return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
    std::string key;
    if (!path.starts_with('/'))
        key = '/';
    key += path;
    const Asset* found = find(table, key);
    if (!found)
        found = find(table, key + ".html");
    // "docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html".
    if (!found)
        found = find(table, (key.ends_with('/') ? key : key + "/") + "index.html");
    if (!found)
        found = find(table, "/index.html");
    if (!found)
        return std::nullopt;
    auto bytes = decode_asset(*found);
    if (!bytes)
        return std::nullopt;
    return ServedAsset{found, std::move(*bytes)};
}

} // namespace vexlo::platform::desktop
