// The protected-key envelope, key fingerprints and small byte helpers shared by
// the key files, the signing code and the protocol.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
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

// SHA-256 over 04 || X (66 bytes) || Y (66 bytes) of an EC public key.
sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey);
// SHA-256 over the DER PKCS #1 RSAPublicKey.
sdk::Result<sdk::Bytes> CalculateRSAKeyHash(const EVP_PKEY* pubKey);
// SHA-256 over 01 || rawkey.
sdk::Bytes Calc_vp(sdk::ByteView rawkey);

// Digests of data in memory, which cannot fail short of memory exhaustion.
sdk::Bytes Sha256(sdk::ByteView data);
sdk::Bytes Sha512(sdk::ByteView data);

sdk::Bytes Uint32To4ByteSlice(std::uint32_t theInt);
// An absent byte string equals only an absent one.
bool ByteSlicesAreEqual(const std::optional<sdk::Bytes>& a, const std::optional<sdk::Bytes>& b);

}  // namespace common
