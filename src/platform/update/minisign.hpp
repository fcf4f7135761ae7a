#pragma once
// Minisign signatures, checked with libsodium. A public key is the Base64 text of a key file
// ("untrusted comment: ..." and a line with the Base64 key); a signature is the Base64 text of
// a signature file: an untrusted comment, the signature line, "trusted comment: ..." and the
// global signature over the signature and that comment. Only prehashed ("ED") signatures are
// accepted: Ed25519 over the BLAKE2b-512 digest of the data.
//
//     auto comment = verify(pubkey_text, signature_text, package);
//     if (!comment) return fail(comment.error());   // one of the messages below
//     // *comment: the trusted comment, whose signature verified too
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vexlo::platform::update {

// Checks `data` against the signature and the key; gives the trusted comment's text. Messages:
// "The signature verification failed", "The signature was created with a different key than
// the one provided", "Invalid encoding in minisign data", "Unexpected signature algorithm",
// "This signature algorithm is not supported by this implementation", and the one for a
// signature text that isn't Base64.
[[nodiscard]] Result<std::string> verify(std::string_view pubkey_text, std::string_view signature_text,
                                         std::string_view data);

} // namespace vexlo::platform::update
