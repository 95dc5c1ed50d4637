// The fingerprints of keys and key parts: the subject key identifiers of the
// administrators' public keys and the verification pattern of a key part.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/result.h"

namespace common {

// SHA-256 over 04 || X (66 bytes) || Y (66 bytes) of an EC public key
// (P521PublicPoint).
sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey);
// SHA-256 over the DER PKCS #1 RSAPublicKey (RSAPublicKeyDer).
sdk::Result<sdk::Bytes> CalculateRSAKeyHash(const EVP_PKEY* pubKey);
// The DER PKCS #1 RSAPublicKey of an RSA key, not its SubjectPublicKeyInfo.
sdk::Result<sdk::Bytes> RSAPublicKeyDer(const EVP_PKEY* pubKey);
// The RSA public key of a modulus and an exponent, both unsigned big-endian
// numbers (leading zero bytes allowed); when OpenSSL takes none, `failure`
// with OpenSSL's reasons.
sdk::Result<sdk::EvpPkeyPtr> RSAPublicKey(sdk::ByteView modulus, sdk::ByteView exponent,
                                          const std::string& failure);
// SHA-256 over 01 || rawkey.
sdk::Bytes Calc_vp(sdk::ByteView rawkey);

}  // namespace common
