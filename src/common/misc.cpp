/*
 * Seals key material under a password and computes the digests that identify keys, using OpenSSL.
 * A salt from NewSalt, written as hexadecimal, goes with the password into Derive_aes_key; the
 * resulting 32-byte key is what Encrypt and Decrypt take. Opening works only with the same
 * password and the same salt, so callers store the salt beside the sealed bytes. The functions
 * share no state, and those that can fail return a Result instead of throwing a status around.
 */
#include "common/misc.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "sdk/ossl.h"

namespace common {

namespace {

// The key files written by this program do not record this count, so changing it would make files
// already written fail to open, reported as a wrong password.
constexpr int kPbkdf2Iterations = 4096;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kSaltLen = 32;
// This is OpenSSL's default nonce length for GCM, which is why neither Encrypt nor Decrypt sets
// one on the context. Another value would need that extra call in both.
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
// A P-521 coordinate: 521 bits round up to 66 bytes.
constexpr int kP521CoordLen = 66;

// The key length alone picks the cipher, and a key from Derive_aes_key gives AES-256. Other
// lengths give nullptr, which callers must turn into an error before they set up a context.
const EVP_CIPHER* gcmFor(std::size_t keyLen) {
    switch (keyLen) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return nullptr;
    }
}

// OPENSSL_free is a macro and has no address, so the smart pointer's deleter needs this function.
void freeDer(unsigned char* p) {
    OPENSSL_free(p);
}

// OpenSSL takes these lengths as int. The cast does no check, so the argument must not exceed
// INT_MAX.
int intLen(std::size_t n) {
    return static_cast<int>(n);
}

sdk::Result<sdk::Bytes> sha256(sdk::ByteView data) {
    sdk::Bytes out(32);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        return sdk::OpensslError("Could not compute a SHA-256 digest.");
    }
    return out;
}

}  // namespace

// The 32 bytes become 64 hexadecimal characters, the "seaSalt" length that the listing checks of
// both kinds of key file require.
sdk::Result<sdk::Bytes> NewSalt() {
    sdk::Bytes salt(kSaltLen);
    if (RAND_bytes(salt.data(), intLen(kSaltLen)) != 1) {
        return sdk::OpensslError("Could not draw a random salt.");
    }
    return salt;
}

// The salt is decoded first and its raw bytes, not its text, enter the derivation. They are
// returned along with the key.
sdk::Result<DerivedKey> Derive_aes_key(const sdk::Secret& passwd, std::string_view saltHex) {
    DerivedKey out;
    if (saltHex.empty()) return sdk::Error("The stored salt is empty.");
    auto salt = sdk::HexDecode(saltHex);
    if (!salt) {
        return sdk::Error("The stored salt is not valid hexadecimal: " + salt.error().text());
    }
    out.salt = std::move(*salt);
    // OpenSSL writes exactly kKeyLen bytes through the pointer, so the buffer must have its full
    // size before the call.
    out.key.resize(kKeyLen);
    const char* pw = reinterpret_cast<const char*>(passwd.bytes().data());
    if (PKCS5_PBKDF2_HMAC(pw, intLen(passwd.size()), out.salt.data(), intLen(out.salt.size()),
                          kPbkdf2Iterations, EVP_sha256(), intLen(kKeyLen), out.key.data()) != 1) {
        return sdk::OpensslError("Could not derive a key from the password.");
    }
    return out;
}

// The output is sized once and each piece is written in place. GCM adds no padding, so a 32-byte
// key part gives 12 + 32 + 16 = 60 bytes, or 120 hexadecimal characters in its file.
sdk::Result<sdk::Bytes> Encrypt(sdk::ByteView plaintext, const sdk::SecureBytes& aeskey) {
    const EVP_CIPHER* cipher = gcmFor(aeskey.size());
    if (!cipher) return sdk::Error("encrypt: invalid AES key size");
    sdk::Bytes out(kNonceLen + plaintext.size() + kTagLen);
    // GCM loses its protection when a nonce repeats under one key, so each call draws a new one.
    // It is written straight to the front of the output, where the cipher setup below reads it.
    if (RAND_bytes(out.data(), intLen(kNonceLen)) != 1) {
        return sdk::OpensslError("Could not draw a random nonce.");
    }
    sdk::EvpCipherCtxPtr ctx{EVP_CIPHER_CTX_new()};
    int len = 0;
    // The order matters: the tag exists only once the final step has run. An empty plaintext skips
    // the update and leaves len at 0.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, aeskey.data(), out.data()) != 1 ||
        (!plaintext.empty() &&
         EVP_EncryptUpdate(ctx.get(), out.data() + kNonceLen, &len, plaintext.data(),
                           intLen(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceLen + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, intLen(kTagLen),
                            out.data() + kNonceLen + plaintext.size()) != 1) {
        return sdk::OpensslError("Could not encrypt the key material.");
    }
    return out;
}

// Splits the input by length from both ends: 60 bytes give a 12-byte nonce, a 32-byte body and a
// 16-byte tag. An input of 11 bytes fails on the nonce, one of 20 bytes as a failed
// authentication.
sdk::Result<sdk::SecureBytes> Decrypt(sdk::ByteView data, const sdk::SecureBytes& key) {
    if (data.size() < kNonceLen) return sdk::Error("decrypt: input data shorter than nonce size");
    const EVP_CIPHER* cipher = gcmFor(key.size());
    if (!cipher) return sdk::Error("decrypt: invalid AES key size");
    // Fewer bytes than a tag after the nonce cannot authenticate; that is the same
    // failure as a wrong tag, not a length error.
    if (data.size() < kNonceLen + kTagLen) {
        return sdk::Error("cipher: message authentication failed");
    }
    const sdk::ByteView nonce = data.first(kNonceLen);
    const sdk::ByteView body = data.subspan(kNonceLen, data.size() - kNonceLen - kTagLen);
    const sdk::ByteView tag = data.last(kTagLen);
    sdk::SecureBytes plain(body.size());
    sdk::EvpCipherCtxPtr ctx{EVP_CIPHER_CTX_new()};
    int len = 0;
    // The expected tag must be set before the final step, which compares it. The cast is there
    // because the control call takes a non-const pointer even for input.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
        (!body.empty() &&
         EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body.data(), intLen(body.size())) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, intLen(kTagLen),
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
        return sdk::OpensslError("decrypt: cipher setup failed");
    }
    // The plaintext is already in the buffer here but unproven until this call succeeds, so it
    // must not be returned or used earlier.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
        sdk::ClearOpensslErrors();
        return sdk::Error("cipher: message authentication failed");
    }
    return plain;
}

sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey) {
    if (!pubKey) return sdk::Error("No elliptic-curve public key was given.");
    BIGNUM* rawX = nullptr;
    BIGNUM* rawY = nullptr;
    // Starting from a null pointer makes OpenSSL allocate the number, which the caller then owns.
    // Each result is wrapped before either status is tested, so X is freed even when reading Y
    // fails.
    const int gotX = EVP_PKEY_get_bn_param(pubKey, OSSL_PKEY_PARAM_EC_PUB_X, &rawX);
    const sdk::BignumPtr x{rawX};
    const int gotY = EVP_PKEY_get_bn_param(pubKey, OSSL_PKEY_PARAM_EC_PUB_Y, &rawY);
    const sdk::BignumPtr y{rawY};
    if (gotX != 1 || gotY != 1) {
        return sdk::OpensslError("Could not read the elliptic-curve public point.");
    }
    // For P-521 this is 1 + 2 * 66 = 133 bytes; the leading 04 is the mark of an uncompressed
    // point.
    sdk::Bytes point(1 + 2 * kP521CoordLen);
    point[0] = 0x04;
    // Fixed-width coordinates: a coordinate with leading zero bytes is padded back.
    if (BN_bn2binpad(x.get(), point.data() + 1, kP521CoordLen) != kP521CoordLen ||
        BN_bn2binpad(y.get(), point.data() + 1 + kP521CoordLen, kP521CoordLen) != kP521CoordLen) {
        sdk::ClearOpensslErrors();
        return sdk::Error("The elliptic-curve public point is too large for a P-521 key.");
    }
    return sha256(point);
}

sdk::Result<sdk::Bytes> CalculateRSAKeyHash(const EVP_PKEY* pubKey) {
    if (!pubKey || EVP_PKEY_get_base_id(pubKey) != EVP_PKEY_RSA) {
        return sdk::Error("No RSA public key was given.");
    }
    // For an RSA key this is the PKCS #1 RSAPublicKey, not SubjectPublicKeyInfo.
    unsigned char* der = nullptr;
    // With a null pointer OpenSSL allocates the buffer and leaves der at its start, so the same
    // pointer can be hashed and freed.
    const int len = i2d_PublicKey(pubKey, &der);
    if (len <= 0) return sdk::OpensslError("Could not encode the RSA public key.");
    const std::unique_ptr<unsigned char, sdk::FreeWith<&freeDer>> owned{der};
    return sha256(sdk::ByteView(der, static_cast<std::size_t>(len)));
}

// The input holds a copy of the raw key, hence the secure buffer. Reserving the full size first
// keeps the key from being moved by a reallocation.
sdk::Bytes Calc_vp(sdk::ByteView rawkey) {
    sdk::SecureBytes input;
    input.reserve(1 + rawkey.size());
    input.push_back(0x01);
    input.insert(input.end(), rawkey.begin(), rawkey.end());
    sdk::Bytes out(32);
    unsigned int len = 0;
    // SHA-256 over memory cannot fail short of memory exhaustion.
    EVP_Digest(input.data(), input.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

sdk::Bytes Sha256(sdk::ByteView data) {
    sdk::Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

sdk::Bytes Sha512(sdk::ByteView data) {
    sdk::Bytes out(64);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha512(), nullptr);
    return out;
}

// The most significant byte comes first: 258 gives 00 00 01 02.
sdk::Bytes Uint32To4ByteSlice(std::uint32_t theInt) {
    return {static_cast<std::uint8_t>(theInt >> 24), static_cast<std::uint8_t>(theInt >> 16),
            static_cast<std::uint8_t>(theInt >> 8), static_cast<std::uint8_t>(theInt)};
}

// Two absent values are equal, while an absent value and an empty one are not.
bool ByteSlicesAreEqual(const std::optional<sdk::Bytes>& a, const std::optional<sdk::Bytes>& b) {
    if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
    if (a->size() != b->size()) return false;
    // The comparison takes the same time wherever the bytes differ; only a difference in length
    // returns early. Empty strings are settled first, as their data pointers may be null.
    return a->empty() || CRYPTO_memcmp(a->data(), b->data(), a->size()) == 0;
}

}  // namespace common
