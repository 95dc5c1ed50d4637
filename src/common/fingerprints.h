// The fingerprints of keys and key parts: the subject key identifiers of the
// administrators' public keys and the verification pattern of a key part.
#pragma once

#include <openssl/evp.h>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace common {

// SHA-256 over 04 || X (66 bytes) || Y (66 bytes) of an EC public key
// (P521PublicPoint).
sdk::Result<sdk::Bytes> CalculateECKeyHash(const EVP_PKEY* pubKey);
// SHA-256 over the DER PKCS #1 RSAPublicKey (RSAPublicKeyDer).
sdk::Result<sdk::Bytes> CalculateRSAKeyHash(const EVP_PKEY* pubKey);
// The DER PKCS #1 RSAPublicKey of an RSA key, not its SubjectPublicKeyInfo.
sdk::Result<sdk::Bytes> RSAPublicKeyDer(const EVP_PKEY* pubKey);
// SHA-256 over 01 || rawkey.
sdk::Bytes Calc_vp(sdk::ByteView rawkey);

}  // namespace common
