#include "common/fingerprints.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <memory>

#include "common/digests.h"
#include "common/p521.h"
#include "sdk/ossl.h"
#include "sdk/secure.h"

namespace common {

namespace {

void freeDer(unsigned char* p) {
    OPENSSL_free(p);
}

}  // namespace

sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey) {
    auto point = P521PublicPoint(pubKey);
    if (!point) return point.error();
    return Sha256(*point);
}

sdk::Result<sdk::Bytes> RSAPublicKeyDer(const EVP_PKEY* pubKey) {
    if (!pubKey || EVP_PKEY_get_base_id(pubKey) != EVP_PKEY_RSA) {
        return sdk::Error("No RSA public key was given.");
    }
    unsigned char* der = nullptr;
    const int len = i2d_PublicKey(pubKey, &der);
    if (len <= 0) return sdk::OpensslError("Could not encode the RSA public key.");
    const std::unique_ptr<unsigned char, sdk::FreeWith<&freeDer>> owned{der};
    return sdk::Bytes(der, der + len);
}

sdk::Result<sdk::Bytes> CalculateRSAKeyHash(const EVP_PKEY* pubKey) {
    auto der = RSAPublicKeyDer(pubKey);
    if (!der) return der.error();
    return Sha256(*der);
}

sdk::Bytes Calc_vp(sdk::ByteView rawkey) {
    // The input holds the key part in the clear.
    sdk::SecureBytes input;
    input.reserve(1 + rawkey.size());
    input.push_back(0x01);
    input.insert(input.end(), rawkey.begin(), rawkey.end());
    return Sha256(input);
}

}  // namespace common
