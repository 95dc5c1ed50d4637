// Signature key files made for the tests, and independent checks of what the
// signing code produces, done with OpenSSL directly.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <utility>

#include "common/envelope.h"
#include "common/fingerprints.h"
#include "common/keyfiles.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/passwords.h"
#include "sdk/secure.h"
#include "sdk/terminal.h"
#include "support/testing.h"

namespace signing_test {

using BioPtr = std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>>;

inline sdk::EvpPkeyPtr NewP521Key() {
    return sdk::EvpPkeyPtr{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
}

// Generated once: 2048-bit key generation is slow under the sanitizers.
inline EVP_PKEY* SharedRSAKey() {
    static const sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})};
    return key.get();
}

// The key's own structure (SEC 1 or PKCS #1) in a PEM block typed "PRIVATE KEY".
inline sdk::SecureBytes PrivateKeyPem(EVP_PKEY* key, const char* type = "PRIVATE KEY") {
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(key, &der);
    const BioPtr bio{BIO_new(BIO_s_mem())};
    PEM_write_bio(bio.get(), type, "", der, len);
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return sdk::SecureBytes(data, data + n);
}

inline std::string SKIHex(EVP_PKEY* key) {
    auto ski = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC ? common::CalculateECKeyHash(key)
                                                        : common::CalculateRSAKeyHash(key);
    return sdk::HexLower(*ski);
}

// Writes a signature key file for `key` sealed under `password`; `keyType` empty
// leaves the member out.
inline void WriteKeyFile(const std::string& path, EVP_PKEY* key, const std::string& name,
                         const std::string& password, const std::string& keyType,
                         const std::string& ski = "") {
    auto derived = common::Derive_aes_key(sdk::Secret::FromView(password),
                                          sdk::HexLower(common::NewSalt().value()));
    auto sealed = common::Encrypt(PrivateKeyPem(key), derived->key);
    common::KeyFileFields fields = {
        {"enckey", sdk::HexLower(*sealed)},
        {"name", name},
        {"seaSalt", sdk::HexLower(derived->salt)},
        {"ski", ski.empty() ? SKIHex(key) : ski},
    };
    if (!keyType.empty()) fields["keyType"] = keyType;
    testing_support::WriteFile(path, *common::EncodeKeyFileFields(fields));
}

// A terminal over scripted input whose output the test reads, and the password
// source of one run on it.
struct ScriptedTerminal {
    explicit ScriptedTerminal(const std::string& input) : in(input), ui(in.fd(), out, err) {}
    testing_support::ScriptedInput in;
    sdk::StringWriter out;
    sdk::StringWriter err;
    sdk::TerminalUI ui;
    sdk::TerminalPasswords secrets{ui};

    std::size_t Count(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = out.str().find(text); at != std::string::npos;
             at = out.str().find(text, at + 1)) {
            ++n;
        }
        return n;
    }
};

inline bool VerifyECDSASHA512(EVP_PKEY* key, sdk::ByteView data, sdk::ByteView derSignature) {
    const sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), derSignature.data(), derSignature.size(), data.data(),
                            data.size()) == 1;
}

// s^e mod n with the public key: the block the signer padded.
inline sdk::Bytes RecoverRSABlock(EVP_PKEY* key, sdk::ByteView signature) {
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(key, nullptr)};
    sdk::Bytes out(512);
    std::size_t len = out.size();
    if (EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, signature.data(), signature.size()) !=
            1) {
        return {};
    }
    out.resize(len);
    return out;
}

// The X9.31 block for SHA-256 and a 2048-bit key, written out by hand.
inline sdk::Bytes ExpectedX931Block(sdk::ByteView data) {
    sdk::Bytes digest(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr);
    sdk::Bytes block{0x6B};
    block.insert(block.end(), 220, 0xBB);
    block.push_back(0xBA);
    block.insert(block.end(), digest.begin(), digest.end());
    block.push_back(0x34);
    block.push_back(0xCC);
    return block;
}

}  // namespace signing_test
