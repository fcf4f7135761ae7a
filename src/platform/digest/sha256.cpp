#include "platform/digest/sha256.hpp"

#include <cstdio>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/files.hpp"

namespace vexlo::platform::digest {

std::optional<std::string> file_sha256(const std::filesystem::path& file) {
    if (sodium_init() < 0)
        return std::nullopt;
    // A FIFO or a planted link at the model's name must not hang or redirect the check.
    auto opened = open_regular_file(file, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
    if (!opened || !*opened)
        return std::nullopt;
    std::FILE* in = ::fdopen((*opened)->fd(), "rb");
    if (!in)
        return std::nullopt;
    (*opened)->release(); // the stream closes it now
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1'048'576);
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        crypto_hash_sha256_update(&state, buffer.data(), got);
        if (got < buffer.size()) {
            ok = !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    if (!ok)
        return std::nullopt;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    std::string hex;
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

} // namespace vexlo::platform::digest
