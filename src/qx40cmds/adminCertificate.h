// The records of an administrator certificate, and `Certificate`, the form in
// which certificates read back from a crypto unit are decoded. One record
// serves both key kinds: an elliptic-curve key algorithm carries a second OID,
// an RSA one a NULL.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/bytes.h"
#include "sdk/der.h"
#include "sdk/result.h"

namespace qx40cmds {

// The explicit tags of the certificate body: [0] around the version, [3]
// around the extensions.
inline constexpr std::uint8_t CERT_VERSION_TAG =
    sdk::ASN1_CONTEXT_SPECIFIC_TAG | sdk::ASN1_CONSTRUCTED | 0;
inline constexpr std::uint8_t CERT_EXTENSIONS_TAG =
    sdk::ASN1_CONTEXT_SPECIFIC_TAG | sdk::ASN1_CONSTRUCTED | 3;

// OBJECT IDENTIFIER members hold the identifier's content bytes (no tag, no length).
struct AlgID {
    sdk::Bytes ObjID;
    bool Null = false;  // optional NULL, written only when set
    sdk::Bytes ObjID2;  // optional, written only when not empty
};

struct CertVersion {  // tagged [0]
    std::int64_t Version = 0;
};

struct Name {
    sdk::Bytes OID;
    sdk::Bytes PrintableString;
};

struct Name2 {  // written as a SET
    Name TheName;
};

struct Names {
    Name2 OrgName;
    Name2 CommonName;
};

struct TimeRange {  // GeneralizedTime texts
    sdk::Bytes NotBefore;
    sdk::Bytes NotAfter;
};

struct Seq2 {
    sdk::Bytes ObjID;
    sdk::Bytes SKI;  // the extension value: an inner OCTET STRING, whole
};

struct Seq1 {
    Seq2 TheSeq2;
};

struct Extensions {  // tagged [3]
    Seq1 TheSeq1;
};

struct PublicKey {
    AlgID Algorithm;
    sdk::Bytes ThePublicKey;  // BIT STRING content, unused-bits byte first
};

struct CertBody {
    CertVersion TheVersion;
    std::int64_t SerialNumber = 0;
    AlgID Algorithm;
    Names TheIssuer;
    TimeRange Validity;
    Names TheSubject;
    PublicKey ThePublicKey;
    Extensions TheExtensions;
};

struct Certificate {
    CertBody TheBody;
    AlgID Algorithm;
    sdk::Bytes Signature;  // BIT STRING content, unused-bits byte first

    // The issuer's common name as stored, blank padding included.
    std::string GetAdminName() const;
    // The public key without the unused-bits byte: for P-521 the 133-byte point.
    sdk::Bytes GetPublicKey() const;
    // The 32-byte identifier inside the subject key identifier extension.
    sdk::Bytes GetSKI() const;
    bool IsCUXCertificate() const;
};

// Reads a DER administrator certificate. Everything after the certificate's own
// SEQUENCE is refused, as is any element the record does not describe.
[[nodiscard]] sdk::Result<Certificate> DecodeCertificate(sdk::ByteView der);

}  // namespace qx40cmds
