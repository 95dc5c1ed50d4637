/*
 * Checks an ECDSA signature by turning bare integers into the forms OpenSSL accepts: the
 * coordinates become an EVP public key, and r and s become a DER signature. The helpers report
 * failure with a null key or an empty byte string, and VerifyOASignature folds these into a single
 * false.
 */
#include "qx40cmds/oaSignature.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <memory>

#include "sdk/ossl.h"

namespace qx40cmds {

using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, sdk::FreeWith<&OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, sdk::FreeWith<&OSSL_PARAM_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, sdk::FreeWith<&ECDSA_SIG_free>>;

// A P-521 coordinate can need 521 bits, so it takes 66 bytes; 65 bytes hold just 520.
static constexpr std::size_t kCoordinateLen = 66;

static sdk::EvpPkeyPtr p521PublicKey(sdk::ByteView x, sdk::ByteView y) {
    if (x.size() != kCoordinateLen || y.size() != kCoordinateLen) return nullptr;
    // 0x04 marks an uncompressed point, X then Y in full: 133 bytes.
    sdk::Bytes point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());

    ParamBldPtr bld{OSSL_PARAM_BLD_new()};
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-521", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        return nullptr;
    }
    // The builder refers to the point's bytes until this call copies them, so `point` must live at
    // least this long.
    ParamPtr params{OSSL_PARAM_BLD_to_param(bld.get())};
    sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)};
    EVP_PKEY* raw = nullptr;
    // Decoding the point checks that it lies on the curve.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return sdk::EvpPkeyPtr{raw};
}

// OpenSSL takes the signature DER-encoded; the certificates carry bare r and s.
static sdk::Bytes derSignature(sdk::ByteView r, sdk::ByteView s) {
    EcdsaSigPtr sig{ECDSA_SIG_new()};
    if (!sig) return {};
    BIGNUM* br = BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr);
    BIGNUM* bs = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
    // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds.
    if (!br || !bs || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
        // BN_free accepts null, so this also covers the case where just one number was made.
        BN_free(br);
        BN_free(bs);
        return {};
    }
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return {};
    sdk::Bytes der(static_cast<std::size_t>(len));
    // i2d_ECDSA_SIG moves the pointer it is given past the bytes written, so it gets a separate
    // one.
    unsigned char* p = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &p) != len) return {};
    return der;
}

bool VerifyOASignature(sdk::ByteView body, sdk::ByteView r, sdk::ByteView s, sdk::ByteView x,
                       sdk::ByteView y) {
    const sdk::EvpPkeyPtr key = p521PublicKey(x, y);
    const sdk::Bytes der = (r.empty() || s.empty()) ? sdk::Bytes{} : derSignature(r, s);
    sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    // The tests run left to right, so OpenSSL is not handed a null key or context.
    // EVP_DigestVerify can also return a negative error, hence the comparison with 1.
    const bool ok =
        key && !der.empty() && md &&
        EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(md.get(), der.data(), der.size(), body.data(), body.size()) == 1;
    // A bad key or signature leaves entries that must not be blamed on a later call.
    sdk::ClearOpensslErrors();
    return ok;
}

}  // namespace qx40cmds
