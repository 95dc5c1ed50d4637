/*
 * Seals secrets with AES-GCM and opens them again, under a key stretched from a password.
 * Derive_aes_key takes the salt in hexadecimal, so the raw bytes from NewSalt must be encoded
 * before they go in; its key then serves both Encrypt and Decrypt. The sealed bytes carry their
 * own nonce and tag but not the salt, which has to be stored beside them. Nothing is kept between
 * calls.
 */
#include "common/envelope.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "sdk/ossl.h"

namespace common {

namespace {

// Changing the iteration count, the hash or the key length yields another key from the same
// password and salt, so data sealed before would no longer open.
constexpr int kPbkdf2Iterations = 4096;
constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kSaltLen = 32;
// 12 bytes is the nonce length OpenSSL assumes for GCM; another length would need an extra control
// call before the nonce is set.
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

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

int intLen(std::size_t n) {
    return static_cast<int>(n);
}

}  // namespace

sdk::Result<sdk::Bytes> NewSalt() {
    sdk::Bytes salt(kSaltLen);
    if (RAND_bytes(salt.data(), intLen(kSaltLen)) != 1) {
        return sdk::OpensslError("Could not draw a random salt.");
    }
    return salt;
}

sdk::Result<DerivedKey> Derive_aes_key(const sdk::Secret& passwd, std::string_view saltHex) {
    DerivedKey out;
    if (saltHex.empty()) return sdk::Error("The stored salt is empty.");
    auto salt = sdk::HexDecode(saltHex);
    if (!salt) {
        return sdk::Error("The stored salt is not valid hexadecimal: " + salt.error().text());
    }
    out.salt = std::move(*salt);
    // Sized first, so that the key is written straight into its secure buffer and never passes
    // through an ordinary one.
    out.key.resize(kKeyLen);
    const char* pw = reinterpret_cast<const char*>(passwd.bytes().data());
    if (PKCS5_PBKDF2_HMAC(pw, intLen(passwd.size()), out.salt.data(), intLen(out.salt.size()),
                          kPbkdf2Iterations, EVP_sha256(), intLen(kKeyLen), out.key.data()) != 1) {
        return sdk::OpensslError("Could not derive a key from the password.");
    }
    return out;
}

sdk::Result<sdk::Bytes> Encrypt(sdk::ByteView plaintext, const sdk::SecureBytes& aeskey) {
    const EVP_CIPHER* cipher = gcmFor(aeskey.size());
    if (!cipher) return sdk::Error("encrypt: invalid AES key size");
    // GCM adds no padding, so the size is exact: a 32-byte secret gives 12 + 32 + 16 = 60 bytes.
    sdk::Bytes out(kNonceLen + plaintext.size() + kTagLen);
    // A nonce used twice under one key would break GCM's protection, so each call draws a new one.
    if (RAND_bytes(out.data(), intLen(kNonceLen)) != 1) {
        return sdk::OpensslError("Could not draw a random nonce.");
    }
    sdk::EvpCipherCtxPtr ctx{EVP_CIPHER_CTX_new()};
    int len = 0;
    // The order matters: the tag exists only after the final step. With empty plaintext the update
    // is skipped and len stays 0.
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
    // For 60 bytes of input the body is the 32 bytes from offset 12; for 28 it is empty.
    const sdk::ByteView body = data.subspan(kNonceLen, data.size() - kNonceLen - kTagLen);
    const sdk::ByteView tag = data.last(kTagLen);
    sdk::SecureBytes plain(body.size());
    sdk::EvpCipherCtxPtr ctx{EVP_CIPHER_CTX_new()};
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
        (!body.empty() &&
         EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body.data(), intLen(body.size())) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, intLen(kTagLen),
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
        return sdk::OpensslError("decrypt: cipher setup failed");
    }
    // Only this step checks the tag. Until it succeeds, plain holds unauthenticated bytes, which
    // must not leave this function.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
        sdk::ClearOpensslErrors();
        return sdk::Error("cipher: message authentication failed");
    }
    return plain;
}

}  // namespace common
