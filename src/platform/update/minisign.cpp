/*
 * Checks a block of data against a minisign key and signature, with libsodium doing the decoding,
 * hashing and Ed25519 work. Both texts are Base64 around a small text file whose lines hold more
 * Base64, so each is decoded twice: the whole file first, then single lines. verify() compares the
 * key ids, then checks one signature over the data's digest and a second over the first signature
 * plus the trusted comment. The comment is returned after both have passed.
 */
#include "platform/update/minisign.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace vexlo::platform::update {

namespace {

constexpr std::string_view kInvalid = "Invalid encoding in minisign data";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;

// The whole text must be Base64. Given an end pointer, libsodium stops at a foreign character
// without failing, so the pointer is compared with the text's end; a trailing newline is therefore
// refused. The buffer has room to spare: a 56-character key line decodes to 42 bytes and gets 45.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. Blank lines are kept, so line numbers
    // hold, while a final line end adds no line: "a\nb\n" gives two.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

Result<PublicKey> read_key(std::string_view pubkey_text) {
    auto file = from_base64(pubkey_text);
    if (!file)
        return fail(std::string(kInvalid));
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() < 2)
        return fail(std::string(kInvalid));
    auto raw = from_base64(lines[1]);
    // Two algorithm bytes, 8 of key id and 32 of key make 42. The exact size is what keeps the
    // copies below within the buffer.
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES)
        return fail(std::string(kInvalid));
    if (std::memcmp(raw->data(), "Ed", 2) != 0)
        return fail("Unexpected signature algorithm");
    PublicKey key;
    std::memcpy(key.id.data(), raw->data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

} // namespace

Result<std::string> verify(std::string_view pubkey_text, std::string_view signature_text,
                           std::string_view data) {
    // Returns 1 when the library is already set up, so calling verify() repeatedly is fine; a
    // negative result is the failure.
    if (sodium_init() < 0)
        return fail("The signature checker couldn't start.");
    auto key = read_key(pubkey_text);
    if (!key)
        return fail(key.error());
    auto file = from_base64(signature_text);
    if (!file)
        return fail("The signature could not be decoded; it must be the contents of the signature file.");
    // `text` and `lines` are views into `file`, which has to live until the comment is copied out
    // at the end.
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
        return fail(std::string(kInvalid));
    auto signature = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // The signature line is 2 + 8 + 64 = 74 bytes; the global signature is a bare 64, with no
    // algorithm or key id before it.
    if (!signature || signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return fail(std::string(kInvalid));
    const unsigned char* algorithm = signature->data();
    if (std::memcmp(algorithm, "Ed", 2) == 0) // signs the whole data, not its digest
        return fail("This signature algorithm is not supported by this implementation");
    if (std::memcmp(algorithm, "ED", 2) != 0)
        return fail("Unexpected signature algorithm");
    // The id is a plain label that proves nothing; comparing it first gives a clearer message than
    // a failed check would.
    if (std::memcmp(signature->data() + 2, key->id.data(), kKeyIdBytes) != 0)
        return fail("The signature was created with a different key than the one provided");

    const unsigned char* sig = signature->data() + 2 + kKeyIdBytes;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig, digest.data(), digest.size(), key->key.data()) != 0)
        return fail("The signature verification failed");
    // The trusted comment is signed together with the signature, so it can't be swapped.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    // The signed message is the 64 raw signature bytes followed by the comment without its
    // "trusted comment: " prefix. Including the prefix or the key id would make genuine signatures
    // fail.
    std::vector<unsigned char> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key->key.data()) != 0)
        return fail("The signature verification failed");
    return std::string(comment);
}

} // namespace vexlo::platform::update
