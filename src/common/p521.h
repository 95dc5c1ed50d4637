// P-521 public keys and ECDSA signatures in the forms the protocol carries
// them: the uncompressed point (04 || X || Y, 66 bytes each) and the bare r and
// s, which OpenSSL takes as a key and as DER.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstddef>
#include <memory>

#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

namespace common {

// A P-521 coordinate: 521 bits round up to 66 bytes.
inline constexpr std::size_t kP521CoordinateLength = 66;
inline constexpr std::size_t kP521PointLength = 1 + 2 * kP521CoordinateLength;

// The uncompressed public point of an elliptic-curve key, each coordinate
// padded back to 66 bytes. The curve is not consulted; a coordinate wider than
// 66 bytes is an error.
[[nodiscard]] sdk::Result<sdk::Bytes> P521PublicPoint(const EVP_PKEY* key);

// The public key of an uncompressed point (133 bytes, 04 first). Decoding the
// point checks that it lies on the curve; anything else gives no key, and
// leaves nothing in OpenSSL's error queue.
sdk::EvpPkeyPtr P521PublicKey(sdk::ByteView point);

// The curve, set up once, to check many points without making a key of each:
// setting the curve up is most of what making a key costs, and a file of many
// units holds a key for every one of them.
class P521Curve {
  public:
    P521Curve();

    // Whether P521PublicKey makes a key of `point`: an uncompressed point (133
    // bytes, 04 first) on the curve. An error only when the curve could not be
    // set up. Leaves nothing in OpenSSL's error queue. Safe from several
    // threads.
    [[nodiscard]] sdk::Result<bool> Holds(sdk::ByteView point) const;

  private:
    std::unique_ptr<EC_GROUP, sdk::FreeWith<&EC_GROUP_free>> m_group;
};

// SEQUENCE { INTEGER r, INTEGER s } in minimal DER, from r and s as unsigned
// big-endian numbers of any width (leading zero bytes are dropped). The
// encoding is ours, never the sender's: r and s are all that is taken from it.
sdk::Bytes EcdsaSignatureDer(sdk::ByteView r, sdk::ByteView s);

}  // namespace common
