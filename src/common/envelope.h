// The protected-key envelope of the key files: a key derived from the password
// with PBKDF2, and the secret sealed under it with AES-GCM.
#pragma once

#include <string_view>

#include "sdk/bytes.h"
#include "sdk/result.h"
#include "sdk/secure.h"

namespace common {

struct DerivedKey {
    sdk::SecureBytes key;  // 32 bytes
    sdk::Bytes salt;
};

// The salt of a file about to be written: 32 bytes from the random source.
[[nodiscard]] sdk::Result<sdk::Bytes> NewSalt();
// PBKDF2-HMAC-SHA256, 4096 iterations, over the salt as a key file stores it
// (hexadecimal of either case, any length). An empty salt is refused: a file
// without one is damaged, and no key could open it.
[[nodiscard]] sdk::Result<DerivedKey> Derive_aes_key(const sdk::Secret& passwd,
                                                     std::string_view saltHex);
// AES-256-GCM: nonce (12) || ciphertext || tag (16).
sdk::Result<sdk::Bytes> Encrypt(sdk::ByteView plaintext, const sdk::SecureBytes& aeskey);
sdk::Result<sdk::SecureBytes> Decrypt(sdk::ByteView data, const sdk::SecureBytes& key);

}  // namespace common
