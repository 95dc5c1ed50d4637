// The administrator certificate for a 2048-bit RSA signature key, built as a
// record: Initialize, then SetAdminName, SetPublicKey and SetSignature, in that
// order, then Encode.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "qx40cmds/adminCertificate.h"
#include "sdk/bytes.h"
#include "sdk/result.h"

namespace qx40cmds {

// Its NULL parameter is always written.
struct AlgIDRSA2048 {
    sdk::Bytes ObjID;
    sdk::Bytes ObjID2;  // optional, written only when not empty
};

struct PublicKeyRSA2048 {
    AlgIDRSA2048 Algorithm;
    sdk::Bytes ThePublicKey;  // BIT STRING content: 00, then the PKCS #1 public key
};

struct CertBodyRSA2048 {
    CertVersion TheVersion;
    std::int64_t SerialNumber = 0;
    AlgID Algorithm;
    Names TheIssuer;
    TimeRange Validity;
    Names TheSubject;
    PublicKeyRSA2048 ThePublicKey;
    Extensions TheExtensions;
};

struct CertificateRSA2048 {
    CertBodyRSA2048 TheBody;
    AlgID Algorithm;
    sdk::Bytes Signature;  // BIT STRING content: 00, then the 256-byte signature

    // Every member set, with placeholders for the name, key, identifier and signature.
    void Initialize();
    // At most 30 bytes; blank-padded to 30 for both issuer and subject.
    [[nodiscard]] sdk::Status SetAdminName(std::string_view newName);
    // 00 followed by the 256-byte modulus; also sets the subject key identifier.
    [[nodiscard]] sdk::Status SetPublicKey(sdk::ByteView publicKey);
    // Signs the encoded body with the X9.31 RSA signature.
    [[nodiscard]] sdk::Status SetSignature(EVP_PKEY* rsaKey);
    // The same with a key whose private half signs elsewhere (on a token):
    // `sign` gives the 256-byte X9.31 signature of the bytes it is handed, as
    // Signature256 does.
    [[nodiscard]] sdk::Status SetSignature(
        const std::function<sdk::Result<sdk::Bytes>(sdk::ByteView data)>& sign);

    sdk::Bytes Encode() const;
};

struct ModAndExp {
    sdk::Bytes Modulus;  // written unchanged as the INTEGER's content
    std::int64_t Exponent = 0;
};

// SHA-256 of the DER ModAndExp. With the 257-byte modulus field (00 first) this
// is the key's identifier as the key files store it.
[[nodiscard]] sdk::Result<sdk::Bytes> calculateRSAKeyHash(sdk::ByteView modulus,
                                                          std::int64_t publicExponent);

}  // namespace qx40cmds
