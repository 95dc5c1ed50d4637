#include "common/fingerprints.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <memory>

#include "sdk/ossl.h"
#include "sdk/secure.h"

namespace common {

namespace {

// A P-521 coordinate: 521 bits round up to 66 bytes.
constexpr int kP521CoordLen = 66;

void freeDer(unsigned char* p) {
    OPENSSL_free(p);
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

sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey) {
    if (!pubKey) return sdk::Error("No elliptic-curve public key was given.");
    BIGNUM* rawX = nullptr;
    BIGNUM* rawY = nullptr;
    const int gotX = EVP_PKEY_get_bn_param(pubKey, OSSL_PKEY_PARAM_EC_PUB_X, &rawX);
    const sdk::BignumPtr x{rawX};
    const int gotY = EVP_PKEY_get_bn_param(pubKey, OSSL_PKEY_PARAM_EC_PUB_Y, &rawY);
    const sdk::BignumPtr y{rawY};
    if (gotX != 1 || gotY != 1) {
        return sdk::OpensslError("Could not read the elliptic-curve public point.");
    }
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
    const int len = i2d_PublicKey(pubKey, &der);
    if (len <= 0) return sdk::OpensslError("Could not encode the RSA public key.");
    const std::unique_ptr<unsigned char, sdk::FreeWith<&freeDer>> owned{der};
    return sha256(sdk::ByteView(der, static_cast<std::size_t>(len)));
}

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

}  // namespace common
