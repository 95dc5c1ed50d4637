/*
 * Computes the SHA-256 digests that identify public keys and key parts, and converts RSA public
 * keys to and from plain bytes. Both key hashes first reduce the key to one encoding, through
 * P521PublicPoint or RSAPublicKeyDer, and pass on that step's error unchanged. RSAPublicKey works
 * the other way and builds an OpenSSL key from two numbers.
 */
#include "common/fingerprints.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

#include "common/digests.h"
#include "common/p521.h"
#include "sdk/ossl.h"
#include "sdk/secure.h"

namespace common {

namespace {

// OPENSSL_free is a macro and has no address, so the deleter needs a real function.
void freeDer(unsigned char* p) {
    OPENSSL_free(p);
}

using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, sdk::FreeWith<&OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, sdk::FreeWith<&OSSL_PARAM_free>>;

}  // namespace

// SignerKeyEntry in the journal hashes the same bytes by itself; a change of encoding here must be
// made there too.
sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey) {
    auto point = P521PublicPoint(pubKey);
    if (!point) return point.error();
    return Sha256(*point);
}

sdk::Result<sdk::Bytes> RSAPublicKeyDer(const EVP_PKEY* pubKey) {
    // i2d_PublicKey also encodes other key types, each in its own form, so the type is checked
    // first.
    if (!pubKey || EVP_PKEY_get_base_id(pubKey) != EVP_PKEY_RSA) {
        return sdk::Error("No RSA public key was given.");
    }
    // A null pointer makes OpenSSL allocate the buffer, which is then ours to free.
    unsigned char* der = nullptr;
    const int len = i2d_PublicKey(pubKey, &der);
    if (len <= 0) return sdk::OpensslError("Could not encode the RSA public key.");
    const std::unique_ptr<unsigned char, sdk::FreeWith<&freeDer>> owned{der};
    return sdk::Bytes(der, der + len);
}

sdk::Result<sdk::EvpPkeyPtr> RSAPublicKey(sdk::ByteView modulus, sdk::ByteView exponent,
                                          const std::string& failure) {
    // The bytes 01 00 01, for example, become 65537.
    const sdk::BignumPtr n{BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr)};
    const sdk::BignumPtr e{BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr)};
    const ParamBldPtr bld{OSSL_PARAM_BLD_new()};
    if (!n || !e || !bld ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        return sdk::OpensslError(failure);
    }
    // The builder refers to n and e until this call, so they must live at least this long.
    const ParamPtr params{OSSL_PARAM_BLD_to_param(bld.get())};
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)};
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return sdk::OpensslError(failure);
    }
    return sdk::EvpPkeyPtr{raw};
}

sdk::Result<sdk::Bytes> CalculateRSAKeyHash(const EVP_PKEY* pubKey) {
    auto der = RSAPublicKeyDer(pubKey);
    if (!der) return der.error();
    return Sha256(*der);
}

// The leading 01 is part of the hashed data, so the result differs from a plain SHA-256 of the
// part.
sdk::Bytes Calc_vp(sdk::ByteView rawkey) {
    // The input holds the key part in the clear.
    sdk::SecureBytes input;
    input.reserve(1 + rawkey.size());
    input.push_back(0x01);
    input.insert(input.end(), rawkey.begin(), rawkey.end());
    return Sha256(input);
}

}  // namespace common
