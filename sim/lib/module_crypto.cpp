/*
 * Does the module's cryptography through OpenSSL: it identifies administrators by their keys,
 * verifies their signatures, signs the module's answers and manages the RSA importer key. Keys and
 * certificates come in as DER and are decoded anew on each call, so no state is kept between
 * calls; only the answer-signing key arrives as an OpenSSL handle. An importer key made here is
 * handed out in its public form and later decrypts the key parts that name its identifier. Where
 * bad input is an ordinary outcome, the OpenSSL error queue is emptied so that old errors do not
 * surface in a later call.
 */
#include "lib/module_crypto.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "sdk/ossl.h"

namespace sim {

namespace {

// Works out the key type from the DER itself, which suits the encoding GenerateImporterKey writes.
sdk::Result<sdk::EvpPkeyPtr> loadPrivate(sdk::ByteView der) {
    const unsigned char* p = der.data();
    sdk::EvpPkeyPtr key{d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()))};
    if (!key) return sdk::OpensslError("A key of the module does not decode.");
    return key;
}

// The whole certificate must be one DER certificate: the parser has to stop
// exactly at the end of the bytes.
sdk::X509Ptr parseCertificate(sdk::ByteView der) {
    const unsigned char* p = der.data();
    sdk::X509Ptr cert{d2i_X509(nullptr, &p, static_cast<long>(der.size()))};
    if (!cert || p != der.data() + der.size()) {
        sdk::ClearOpensslErrors();
        return nullptr;
    }
    return cert;
}

// The bytes an administrator key identifier is computed over: the uncompressed
// point of a P-521 key, the PKCS #1 public key of an RSA key.
sdk::Result<sdk::Bytes> keyIdentifierInput(EVP_PKEY* key) {
    const int id = EVP_PKEY_get_base_id(key);
    if (id == EVP_PKEY_EC) {
        char group[32] = {};
        std::size_t len = 0;
        // P-521 goes by the name secp521r1 in OpenSSL. A key whose group has no readable name is
        // refused like one on another curve.
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) != 1 ||
            std::string(group) != "secp521r1") {
            sdk::ClearOpensslErrors();
            return sdk::Error("The administrator key is not on P-521.");
        }
    } else if (id == EVP_PKEY_RSA) {
        if (EVP_PKEY_get_bits(key) != 2048) return sdk::Error("The RSA key is not 2048 bits.");
    } else {
        return sdk::Error("The administrator key is of an unsupported kind.");
    }
    // A null pointer makes OpenSSL allocate the buffer, which then has to be released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int n = i2d_PublicKey(key, &der);
    if (n <= 0) return sdk::OpensslError("The administrator key does not encode.");
    sdk::Bytes out(der, der + n);
    OPENSSL_free(der);
    // An uncompressed P-521 point is 04 followed by two 66-byte coordinates, 1 + 66 + 66 = 133
    // bytes. A compressed one would hash to a different identifier for the same key.
    if (id == EVP_PKEY_EC && (out.size() != 133 || out[0] != 0x04)) {
        return sdk::Error("The administrator key is not an uncompressed point.");
    }
    return out;
}

bool verifyEc(EVP_PKEY* key, const SignerInfoFields& s, sdk::ByteView data) {
    // The algorithms the signer names must be the ones used below; a SignerInfo naming others is
    // refused even if its signature would verify.
    if (s.digestOid != kOidSha512 || s.signatureOid != kOidEcdsaWithSha512) return false;
    sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    const bool ok = md &&
                    EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md.get(), s.signature.data(), s.signature.size(), data.data(),
                                     data.size()) == 1;
    sdk::ClearOpensslErrors();
    return ok;
}

// The signer raises the X9.31 block to the private exponent as it is, so the
// public operation must give back exactly that block.
bool verifyRsa(EVP_PKEY* key, const SignerInfoFields& s, sdk::ByteView data) {
    if (s.digestOid != kOidSha256 || s.signatureOid != kOidRsaEncryption) return false;
    if (s.signature.size() != 256) return false;
    // Builds the expected 256 bytes: 6B at 0, BB from 1 to 220, BA at 221, the SHA-256 digest from
    // 222 to 253, then 34 CC. That is 1 + 220 + 1 + 32 + 2 = 256.
    sdk::Bytes block(256, 0xBB);
    block[0] = 0x6B;
    block[221] = 0xBA;
    const sdk::Bytes digest = Sha256(data);
    std::copy(digest.begin(), digest.end(), block.begin() + 222);
    block[254] = 0x34;
    block[255] = 0xCC;

    sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(key, nullptr)};
    sdk::Bytes m(256);
    std::size_t mLen = m.size();
    const bool ok = ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_verify_recover(ctx.get(), m.data(), &mLen, s.signature.data(),
                                            s.signature.size()) == 1 &&
                    mLen == 256 && CRYPTO_memcmp(m.data(), block.data(), 256) == 0;
    sdk::ClearOpensslErrors();
    return ok;
}

}  // namespace

sdk::Bytes Sha256(sdk::ByteView data) {
    sdk::Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// Computes the identifier from the key and accepts the certificate only if its subject key
// identifier extension says the same. A certificate without that extension is refused.
sdk::Result<sdk::Bytes> AdminCertificateSKI(sdk::ByteView certDer) {
    sdk::X509Ptr cert = parseCertificate(certDer);
    if (!cert) return sdk::Error("The administrator certificate is not one DER certificate.");
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key) {
        sdk::ClearOpensslErrors();
        return sdk::Error("The administrator certificate's key does not decode.");
    }
    auto input = keyIdentifierInput(key);
    if (!input) return input.error();
    const sdk::Bytes ski = Sha256(*input);
    const ASN1_OCTET_STRING* ext = X509_get0_subject_key_id(cert.get());
    sdk::ClearOpensslErrors();
    // The length is checked first, since the comparison then reads 32 bytes from the extension.
    if (!ext || ASN1_STRING_length(ext) != 32 ||
        !std::equal(ski.begin(), ski.end(), ASN1_STRING_get0_data(ext))) {
        return sdk::Error("The certificate's key identifier does not match its key.");
    }
    return ski;
}

// The key type in the certificate, not the SignerInfo, selects the check; each check then insists
// on the algorithms that belong to its key type.
bool VerifyAdminSignature(sdk::ByteView certDer, const SignerInfoFields& signer,
                          sdk::ByteView data) {
    sdk::X509Ptr cert = parseCertificate(certDer);
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key) {
        sdk::ClearOpensslErrors();
        return false;
    }
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_EC:
            return verifyEc(key, signer, data);
        case EVP_PKEY_RSA:
            return verifyRsa(key, signer, data);
        default:
            return false;
    }
}

sdk::Result<sdk::Bytes> SignWithModuleKey(EVP_PKEY* key, sdk::ByteView data) {
    sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    std::size_t len = 0;
    // The first EVP_DigestSign has no output buffer and only reports the largest size the
    // signature can have.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha512(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()) != 1) {
        return sdk::OpensslError("The module could not sign its answer.");
    }
    sdk::Bytes sig(len);
    if (EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1) {
        return sdk::OpensslError("The module could not sign its answer.");
    }
    // An ECDSA signature in DER varies in length, so the buffer is cut to what was really written.
    sig.resize(len);
    return sig;
}

sdk::Result<sdk::Bytes> GenerateImporterKey() {
    // The size is passed through a variable argument list, where OpenSSL reads a size_t; a plain
    // int there would be undefined behaviour.
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048))};
    if (!key) return sdk::OpensslError("The module could not generate an importer key.");
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key.get(), &der);
    if (n <= 0) return sdk::OpensslError("The module could not encode its importer key.");
    sdk::Bytes out(der, der + n);
    // Wipes the buffer before releasing it, because it holds the private key.
    OPENSSL_clear_free(der, static_cast<std::size_t>(n));
    return out;
}

// Encodes the public key twice: as SubjectPublicKeyInfo to hand out, and as PKCS #1 to hash into
// the identifier, the same input an RSA administrator key is identified by.
sdk::Result<ImporterPublic> ImporterPublicKey(sdk::ByteView keyDer) {
    auto key = loadPrivate(keyDer);
    if (!key) return key.error();
    unsigned char* spki = nullptr;
    const int n = i2d_PUBKEY(key->get(), &spki);
    if (n <= 0) return sdk::OpensslError("The importer key does not encode.");
    ImporterPublic out;
    out.publicKeyInfo.assign(spki, spki + n);
    OPENSSL_free(spki);
    unsigned char* pkcs1 = nullptr;
    const int m = i2d_PublicKey(key->get(), &pkcs1);
    if (m <= 0) return sdk::OpensslError("The importer key does not encode.");
    out.ski = Sha256(sdk::ByteView(pkcs1, static_cast<std::size_t>(m)));
    OPENSSL_free(pkcs1);
    return out;
}

sdk::Result<sdk::SecureBytes> ImporterDecrypt(sdk::ByteView keyDer, sdk::ByteView ciphertext) {
    auto key = loadPrivate(keyDer);
    if (!key) return key.error();
    sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(key->get(), nullptr)};
    std::size_t len = 0;
    // The null output asks for the size needed, which for RSA is an upper limit: 256 bytes for a
    // 2048-bit key.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, ciphertext.data(), ciphertext.size()) != 1) {
        return sdk::OpensslError("The key part does not decrypt.");
    }
    sdk::SecureBytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, ciphertext.data(), ciphertext.size()) != 1) {
        return sdk::OpensslError("The key part does not decrypt.");
    }
    // Cuts the buffer to the real plaintext, for example from 256 bytes to 32. importKey relies on
    // this when it checks the length of a part.
    out.resize(len);
    return out;
}

}  // namespace sim
