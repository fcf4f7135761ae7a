#pragma once
// Page assets compiled into the program: every file of a pages folder, Brotli-compressed
// when the program is built (tools/pack_assets.cpp), served from memory.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexlo::platform::desktop {

struct Asset {
    std::string_view path; // "/" + file name
    std::string_view mime; // Content-Type, with charset for text
    const unsigned char* stored;
    std::size_t stored_bytes;
    std::size_t decoded_bytes;
};

struct AssetTable {
    std::span<const Asset> assets; // sorted by path
    // "'sha256-<Base64>'" of every .js file (CR LF read as LF), for script-src.
    std::span<const std::string_view> script_hashes;
};

struct ServedAsset {
    const Asset* asset;
    std::string bytes; // decoded
};

// Finds `path` (leading "/" optional); when it is not in the table, tries it with ".html",
// then "/index.html" appended, then "index.html". Decodes the stored stream. Any thread.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// The decoded bytes of exactly `path`, or nothing when the entry is missing or corrupt.
std::optional<std::string> decode_asset(const Asset& asset);

} // namespace vexlo::platform::desktop
