/*
 * Hashes a file with SHA-256 through libsodium: the path overload opens it and passes it to the
 * overload that reads and hashes it.
 */
#include "platform/digest/sha256.hpp"

#include <cerrno>
#include <limits>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/files.hpp"

namespace vexlo::platform::digest {

std::optional<std::string> file_sha256(const std::filesystem::path& file) {
    // A FIFO or a planted link at the model's name must not hang or redirect the check.
    auto opened = open_regular_file(file, std::numeric_limits<std::uint64_t>::max(), Links::Refuse);
    if (!opened || !*opened)
        return std::nullopt;
    return file_sha256(**opened);
}

std::optional<std::string> file_sha256(const RegularFile& file) {
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1'048'576);
    for (std::uint64_t at = 0;;) {
        // The explicit offset makes hashing start at byte 0 wherever the descriptor's own position
        // is, and leaves that position alone.
        const ssize_t got = ::pread(file.fd(), buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
        // Advances by what was read, so a short read loses nothing.
        at += static_cast<std::uint64_t>(got);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    std::string hex;
    // Zero-padded, so byte 10 gives "0a" and the length stays 64.
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

} // namespace vexlo::platform::digest
