/*
 * Converts P-521 public keys between OpenSSL key objects and the 133-byte uncompressed point, and
 * packs a bare r and s into a DER signature. P521PublicPoint and P521PublicKey are the two
 * directions of the key conversion. P521Curve answers whether a point is usable without building a
 * key, reusing one group object across calls.
 */
#include "common/p521.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include "common/asn1.h"

namespace common {

namespace {

constexpr int kCoord = static_cast<int>(kP521CoordinateLength);

// Right-aligned: a short coordinate keeps its leading zero bytes.
sdk::Status putCoordinate(const EVP_PKEY* key, const char* param, std::uint8_t* at) {
    BIGNUM* raw = nullptr;
    const int got = EVP_PKEY_get_bn_param(key, param, &raw);
    // Ownership is taken before the result is checked, so the number is freed on the error paths
    // too.
    const sdk::BignumPtr value{raw};
    if (got != 1) return sdk::OpensslError("Could not read the elliptic-curve public point.");
    // BN_bn2binpad fills on the left and returns -1 for a number wider than 66 bytes. A 65-byte X
    // comes out as 00 followed by its 65 bytes.
    if (BN_bn2binpad(value.get(), at, kCoord) != kCoord) {
        sdk::ClearOpensslErrors();
        return sdk::Error("The elliptic-curve key is not a P-521 key.");
    }
    return {};
}

// A minimal INTEGER for an unsigned big-endian value.
sdk::Bytes derUnsigned(sdk::ByteView v) {
    v = sdk::WithoutLeadingZeros(v);
    sdk::Bytes content;
    // DER integers are signed, so a set top bit needs a 00 in front, and zero still needs one
    // content byte. The input 00 80 is stripped to 80 and becomes 02 02 00 80; an all-zero input
    // becomes 02 01 00.
    if (v.empty() || v.front() & 0x80) content.push_back(0x00);
    content.insert(content.end(), v.begin(), v.end());
    sdk::Bytes out{ASN1_INTEGER_TAG};
    const sdk::Bytes len = Asn1EncodeLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

sdk::Result<sdk::Bytes> P521PublicPoint(const EVP_PKEY* key) {
    if (!key) return sdk::Error("No elliptic-curve public key was given.");
    sdk::Bytes point(kP521PointLength);
    point[0] = 0x04;
    if (sdk::Status st = putCoordinate(key, OSSL_PKEY_PARAM_EC_PUB_X, &point[1]); !st) {
        return st.error();
    }
    // X fills bytes 1 to 66, so Y starts at 1 + 66 = 67 and ends at 132, the last byte.
    if (sdk::Status st =
            putCoordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y, &point[1 + kP521CoordinateLength]);
        !st) {
        return st.error();
    }
    return point;
}

sdk::EvpPkeyPtr P521PublicKey(sdk::ByteView point) {
    // The length is tested first, so point[0] is not read from an empty view.
    if (point.size() != kP521PointLength || point[0] != 0x04) return nullptr;
    char group[] = "P-521";
    // OSSL_PARAM holds a pointer it may write through; it gets a copy of the
    // point, not the caller's bytes.
    sdk::Bytes encoded(point.begin(), point.end());
    // The entries only point at group and encoded, so both must live until EVP_PKEY_fromdata has
    // returned. Length 0 for the group name makes OpenSSL measure the string itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
        OSSL_PARAM_construct_end(),
    };
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)};
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) !=
            1) {
        sdk::ClearOpensslErrors();
        return nullptr;
    }
    return sdk::EvpPkeyPtr{raw};
}

P521Curve::P521Curve() : m_group(EC_GROUP_new_by_curve_name(NID_secp521r1)) {
    // A constructor has no result to return: a failed setup leaves m_group null, and Holds reports
    // it.
    sdk::ClearOpensslErrors();
}

sdk::Result<bool> P521Curve::Holds(sdk::ByteView point) const {
    if (!m_group) return sdk::Error("Could not set up the P-521 curve.");
    if (point.size() != kP521PointLength || point[0] != 0x04) return false;
    // Decoding the point checks its coordinates against the field and the
    // curve, as decoding it into a key does.
    const std::unique_ptr<EC_POINT, sdk::FreeWith<&EC_POINT_free>> p{EC_POINT_new(m_group.get())};
    if (!p) return sdk::OpensslError("Could not set up the P-521 curve.");
    // Without a caller's BN_CTX, OpenSSL makes a temporary one. Together with the local point,
    // this means concurrent calls share nothing but the group, which is only read.
    if (EC_POINT_oct2point(m_group.get(), p.get(), point.data(), point.size(), nullptr) != 1) {
        sdk::ClearOpensslErrors();
        return false;
    }
    return true;
}

sdk::Bytes EcdsaSignatureDer(sdk::ByteView r, sdk::ByteView s) {
    return Asn1FormSequence({derUnsigned(r), derUnsigned(s)});
}

}  // namespace common
